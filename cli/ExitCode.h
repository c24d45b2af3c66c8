#pragma once

namespace zelvar::cli {

// The exit codes of `zelvar`, documented in docs/cli.md; scripts rely on them.
enum ExitCode : int {
    kExitOk = 0,            // everything asked for was done
    kExitSomeFailed = 1,    // a device failed, a serial number was not found, a search found none
    kExitBadInput = 2,      // usage error or bad input; nothing was changed
    kExitCacheFailed = 3,   // the cache could not be read or written
    kExitNoNetwork = 4,     // no local address, or a socket could not be set up
    kExitOutputFailed = 5,  // stdout could not take the output (full disk, closed); a pipe
                            // whose reader has gone ends the run by SIGPIPE instead
    kExitNoAnswer = 6,      // scan: no answer could be read (no device, wrong key, IV or port)
    kExitLimitCut = 7,      // scan --replace: the answer limit cut the scan; nothing was removed
};

// zelvar scan's answer limit at most (the window keeps its own).
inline constexpr int kMaxScanLimit = 100000;

}  // namespace zelvar::cli
