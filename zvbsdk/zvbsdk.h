#pragma once

// The power-control library: carries one power command to one device agent and reports the
// agent's status. The wire format is in docs/power-protocol.md.

#include <stddef.h>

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
#define ZVB_ERROR_CALLBACK (-6)  // zvb_power_send_batch: the progress callback threw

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

// ---------------------------------------------------------------------------------------------
// Calls with options, one device or many.
//
// zvb_options carries what the two calls above take from the environment: a caller that has its
// own settings gives them here, and nothing is read from the environment. The structure only
// grows at its end; `size` tells the library which members the caller knows, so a program built
// against an older header keeps working: the library reads no byte past `size`, and a member
// past it takes its default. Fill it with zvb_options_init, then change members.

typedef struct zvb_options {
    size_t size;  // sizeof(zvb_options) of the caller; set by zvb_options_init
    // Zero-terminated, any length, read as discovery reads them: the key is cut or extended with
    // '*' to 16 bytes; an IV of any length other than 16 gives the all-zero IV. Null: built-in.
    const char* discovery_key;
    const char* discovery_iv;
    int port;             // the device agents' port, 1-65535; 0: 16888
    int time_limit_ms;    // per request, from its first send; 0: ZVB_TIME_LIMIT_MS
    int resend_after_ms;  // resend interval; 0: ZVB_RESEND_AFTER_MS
} zvb_options;

// Fills the first `size` bytes of `*options` (the caller's sizeof) with the built-in defaults
// (not the environment's values) and sets `options->size` to `size`; writes nothing past them, so
// a program built against an older, smaller structure may call it with a newer library. A size
// below sizeof(size_t) writes nothing. The key and IV pointers are borrowed: they must stay valid
// during each call that uses the options. Since 1.1 (version node ZVBSDK_1.1).
ZVB_API void zvb_options_init_sized(zvb_options* options, size_t size);

// The 1.0 entry point, kept for programs built against the 1.0 header: fills exactly the 1.0
// structure (the members up to resend_after_ms). Source that calls zvb_options_init gets the
// macro below instead, which passes sizeof(zvb_options) as the caller's header declares it.
ZVB_API void zvb_options_init(zvb_options* options);
#define zvb_options_init(options) zvb_options_init_sized((options), sizeof(zvb_options))

// How one command ended: what zvb_power_control_send_command_detailed would have returned
// (`result`) and reported (the rest) for it.
typedef struct zvb_power_outcome {
    int result;                       // ZVB_OK or ZVB_ERROR_*
    int status;                       // the agent's status when result is ZVB_OK, else -1
    int reason;                       // ZVB_REASON_*
    int elapsed_ms;                   // from the request's first send (or refusal) to its end
    char error[ZVB_ERROR_TEXT_SIZE];  // as zvb_power_result.error
} zvb_power_outcome;

// One command of a batch. The texts are borrowed for the duration of the call.
typedef struct zvb_power_request {
    const char* address;     // IPv4 dotted decimal
    int action;              // 0 switch, 1 off, 2 reset
    const char* credential;  // UTF-8
} zvb_power_request;

// The single call with options: `options` may be null (the built-in defaults). Fills `*outcome`
// (may be null) and returns its result. Blocking and thread-safe.
ZVB_API int zvb_power_send(const zvb_options* options, const char* address, int action,
                           const char* credential, zvb_power_outcome* outcome);

// Called once per finished request, on the calling thread, in the order they end. `index` is
// the request's place in the array. The outcome is also in the caller's array already.
typedef void (*zvb_power_progress)(void* context, size_t index, const zvb_power_outcome* outcome);

// Sends `count` commands with at most `in_flight` of them (>= 1) waiting for an answer at once,
// all from the calling thread (non-blocking sockets and one poll loop). Requests start in array
// order; each has its own time limit and resends, counted from its own first send, and its
// outcome is exactly what zvb_power_send would have given for it alone. `outcomes` has room for
// `count` entries. Each request in flight holds one socket, connected to its device (so the
// system reports a refused or unreachable destination for that request alone): a caller
// should let the process open `in_flight` more files. When the process runs out of files, the
// batch waits for requests in flight to end before it starts more; only a request that finds
// no file even with nothing else in flight ends with ZVB_REASON_NOT_SENT. The library never
// changes process limits.
// Returns ZVB_OK once every request has an outcome, ZVB_ERROR_ARGUMENT (nothing sent) for a
// null array with a non-zero count, in_flight below 1 or bad options.
// When `progress` throws (a C++ caller), the batch stops sending and returns ZVB_ERROR_CALLBACK
// (ZVB_ERROR_INTERNAL when the library itself failed): every request that had not ended gets
// result ZVB_ERROR_INTERNAL, error "batch stopped" and reason ZVB_REASON_NOT_SENT, or
// ZVB_REASON_NO_ANSWER when its request had gone out, and a progress call of its own; an
// exception from those calls is dropped. Every request thus has an outcome and one progress call.
ZVB_API int zvb_power_send_batch(const zvb_options* options, const zvb_power_request* requests,
                                 size_t count, int in_flight, zvb_power_outcome* outcomes,
                                 zvb_power_progress progress, void* context);

#ifdef __cplusplus
}
#endif
