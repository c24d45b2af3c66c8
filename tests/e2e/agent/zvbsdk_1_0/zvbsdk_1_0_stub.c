/* Stands in for the 1.0 library at link time only: a program linked against it records the
   unversioned references a 1.0 build had. It is never loaded; the real library is. */
#include "zvbsdk_1_0.h"

void zvb_options_init(zvb_options* options) { (void)options; }

int zvb_power_send(const zvb_options* options, const char* address, int action,
                   const char* credential, zvb_power_outcome* outcome) {
    (void)options, (void)address, (void)action, (void)credential, (void)outcome;
    return -5;
}

int zvb_power_send_batch(const zvb_options* options, const zvb_power_request* requests,
                         size_t count, int in_flight, zvb_power_outcome* outcomes,
                         zvb_power_progress progress, void* context) {
    (void)options, (void)requests, (void)count, (void)in_flight, (void)outcomes, (void)progress,
        (void)context;
    return -5;
}
