/* A customer's program built against the installed libzvbsdk. It calls the library only with
   addresses the library refuses before anything is sent, so it needs no network. */
#include <stdio.h>
#include <string.h>
#include <zvbsdk/zvbsdk.h>

static int failures = 0;

/* A failed check is printed and counted but does not stop the program, so one run reports every
   mismatch and main turns the count into the exit code. */
static void Check(int ok, const char* what, const char* address) {
    if (!ok) {
        fprintf(stderr, "FAIL: %s for '%s'\n", what, address);
        ++failures;
    }
}

int main(void) {
    static const char* const refused[] = {"not-an-address", "1.2.3", "0.0.0.0", "255.255.255.255",
                                          "224.0.0.1"};
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        int status = 0;
        char message[64];
        zvb_power_result detail;
        /* The fill keeps fields the library left untouched from passing: an unwritten
           detail.status would read 0x55555555 rather than -1, and detail.error would hold no
           terminator. */
        memset(&detail, 0x55, sizeof detail);
        int result = zvb_power_control_send_command(refused[i], 1, &status, message,
                                                    (int)sizeof message, "credential");
        Check(result == ZVB_ERROR_ADDRESS, "result", refused[i]);
        /* status started at 0, so -1 proves that the call wrote it. */
        Check(status == -1, "status", refused[i]);
        Check(strcmp(message, "bad address") == 0, "message", refused[i]);

        result = zvb_power_control_send_command_detailed(
            refused[i], 0, &status, message, (int)sizeof message, "credential", &detail);
        Check(result == ZVB_ERROR_ADDRESS, "detailed result", refused[i]);
        Check(detail.reason == ZVB_REASON_NOT_SENT, "reason", refused[i]);
        Check(detail.status == -1, "detail status", refused[i]);
        /* memchr must come first: it proves a terminator lies inside the array, so strcmp cannot
           read past its end. */
        Check(memchr(detail.error, '\0', sizeof detail.error) != NULL &&
                  strcmp(detail.error, "bad address") == 0,
              "error text", refused[i]);
    }
    if (failures == 0) puts("zvbsdk consumer: ok");
    return failures == 0 ? 0 : 1;
}
