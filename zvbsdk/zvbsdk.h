#pragma once

// The power-control library: carries one power command to one device agent and reports the
// agent's status. The wire format is in docs/power-protocol.md.

#if defined(_WIN32)
#define ZVB_API __declspec(dllexport)
#else
#define ZVB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Results of zvb_power_control_send_command. Only 0 means the agent answered; the status is
// meaningful only then.
#define ZVB_OK 0
#define ZVB_ERROR_ARGUMENT (-1)  // a null pointer, a negative size, an unknown action
#define ZVB_ERROR_ADDRESS (-2)   // not a dotted-decimal IPv4 unicast address
#define ZVB_ERROR_NETWORK (-3)   // no socket could be made or used
#define ZVB_ERROR_TIMEOUT (-4)   // no valid answer within the time limit
#define ZVB_ERROR_INTERNAL (-5)  // no random request id, or the request could not be sealed

// Time limit of one call: the request is sent at once and again after 1 s and 2 s; the call
// gives up 3 s after it started.
#define ZVB_TIME_LIMIT_MS 3000
#define ZVB_RESEND_AFTER_MS 1000

// Actions: 0 switch (toggle), 1 off, 2 reset.
// Statuses set by the agent: 0 done, 1 credential refused, 2 done (already in that state),
// 3 failed, 4 accepted (completes later); the caller decides which ones count as success.
//
// Sends `action` to the agent at `address` (zero-terminated IPv4 dotted decimal) with
// `credential` (zero-terminated UTF-8) and waits for its answer. On 0, `*status` holds the
// agent's status; on any other result `*status` is -1 when `status` is not null. A short
// zero-terminated text ("status 0", "timeout", "bad address", ...) is written into `message`,
// never more than `messageSize` bytes (nothing when it is 0). The credential is never logged or
// kept. Blocking and thread-safe: calls on different threads are independent.
ZVB_API int zvb_power_control_send_command(const char* address, int action, int* status,
                                           char* message, int messageSize, const char* credential);

// Why a call ended, in zvb_power_result.reason.
#define ZVB_REASON_ANSWERED 0    // the agent answered; the status says what it did
#define ZVB_REASON_NO_ANSWER 1   // nothing readable and nothing unreadable within the time limit
#define ZVB_REASON_BAD_ANSWER 2  // only answers from the device that could not be opened or read
#define ZVB_REASON_NOT_SENT 3    // the request could not be sent, or the system refused it

#define ZVB_ERROR_TEXT_SIZE 128

// What zvb_power_control_send_command_detailed reports besides its result.
typedef struct zvb_power_result {
    int reason;      // ZVB_REASON_*
    int status;      // the agent's status when reason is ZVB_REASON_ANSWERED, else -1
    int elapsed_ms;  // time the call took
    // For ZVB_REASON_NOT_SENT: the system's error text ("Connection refused") or the library's
    // own ("bad address"); empty otherwise. Always zero-terminated.
    char error[ZVB_ERROR_TEXT_SIZE];
} zvb_power_result;

// zvb_power_control_send_command with the same arguments, result, status, message and timing,
// which also fills `*detail` when it is not null. An answer from the device that cannot be
// opened or read is still skipped and the wait goes on as before; only when no valid answer
// comes within the limit does the reason tell such answers (ZVB_REASON_BAD_ANSWER) apart from
// none at all.
ZVB_API int zvb_power_control_send_command_detailed(const char* address, int action, int* status,
                                                    char* message, int messageSize,
                                                    const char* credential,
                                                    zvb_power_result* detail);

#ifdef __cplusplus
}
#endif
