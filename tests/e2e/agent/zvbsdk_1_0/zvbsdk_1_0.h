/* The parts of the 1.0 header <zvbsdk/zvbsdk.h> that a program of its time used, frozen as it
   was: the options structure ended at resend_after_ms and zvb_options_init was a function. */
#ifndef ZVBSDK_1_0_H
#define ZVBSDK_1_0_H

#include <stddef.h>

typedef struct zvb_options {
    size_t size;
    const char* discovery_key;
    const char* discovery_iv;
    int port;
    int time_limit_ms;
    int resend_after_ms;
} zvb_options;

typedef struct zvb_power_outcome {
    int result;
    int status;
    int reason;
    int elapsed_ms;
    char error[128];
} zvb_power_outcome;

typedef struct zvb_power_request {
    const char* address;
    int action;
    const char* credential;
} zvb_power_request;

typedef void (*zvb_power_progress)(void* context, size_t index, const zvb_power_outcome* outcome);

void zvb_options_init(zvb_options* options);
int zvb_power_send(const zvb_options* options, const char* address, int action,
                   const char* credential, zvb_power_outcome* outcome);
int zvb_power_send_batch(const zvb_options* options, const zvb_power_request* requests,
                         size_t count, int in_flight, zvb_power_outcome* outcomes,
                         zvb_power_progress progress, void* context);

#endif
