/* A program built against the 1.0 header and library, run with the current library: its
   options are initialised within their 1.0 size and reach the device.
   Arguments: address key iv port credential. Exit 0 when all is well. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zvbsdk_1_0.h"

enum { kGuard = 0xA5, kGuardBytes = 64 };

static int failures = 0;

static void Check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s address key iv port credential\n", argv[0]);
        return 2;
    }
    /* The options, then bytes that belong to something else of the program. */
    struct {
        zvb_options options;
        unsigned char after[kGuardBytes];
    } block;
    memset(&block, kGuard, sizeof block);
    zvb_options_init(&block.options);
    for (size_t i = 0; i < sizeof block.after; ++i) {
        if (block.after[i] != kGuard) {
            Check(0, "zvb_options_init wrote past the 1.0 structure");
            break;
        }
    }
    Check(block.options.size == sizeof(zvb_options), "size is the 1.0 sizeof");
    Check(block.options.discovery_key == NULL && block.options.discovery_iv == NULL,
          "key and IV are the built-in ones");
    Check(block.options.port == 16888, "port default");
    Check(block.options.time_limit_ms == 3000, "time limit default");
    Check(block.options.resend_after_ms == 1000, "resend default");

    block.options.discovery_key = argv[2];
    block.options.discovery_iv = argv[3];
    block.options.port = atoi(argv[4]);
    zvb_power_outcome single;
    memset(&single, 0, sizeof single);
    Check(zvb_power_send(&block.options, argv[1], 1, argv[5], &single) == 0, "single call");
    Check(single.result == 0 && single.status == 0, "single call answered");

    const zvb_power_request request = {argv[1], 1, argv[5]};
    zvb_power_outcome batch;
    memset(&batch, 0, sizeof batch);
    Check(zvb_power_send_batch(&block.options, &request, 1, 1, &batch, NULL, NULL) == 0,
          "batch call");
    Check(batch.result == 0 && batch.status == 0, "batch call answered");
    if (failures == 0) puts("1.0 consumer: ok");
    return failures == 0 ? 0 : 1;
}
