#pragma once

#include <string>
#include <vector>

namespace zelvar {

// What one local address did during a scan. A datagram belongs to the socket it arrived on, so
// two entries with the same address are counted apart. Every datagram read ends up in exactly
// one of taken, unreadable and overLimit.
struct InterfaceReport {
    std::u16string address;  // dotted decimal, as in the local address list
    bool sent = false;       // its socket was set up and the request went out
    std::string error;       // the system's text when not sent, else empty
    int datagrams = 0;       // read from its socket during the collection window
    int taken = 0;           // opened and read into at least one record
    int unreadable = 0;      // within the answer limit, but could not be opened or read
    int overLimit = 0;       // read after the answer limit was reached, and dropped
};

// What one scan target did. Answers come back on the one socket all targets are sent from; each
// counts for the target whose addresses hold its sender, else for the single-address target
// nearest to it (a directed broadcast hears from the hosts of its subnet).
struct TargetReport {
    std::string target;  // as configured: an address or a range
    int requests = 0;    // addresses the request was to go to
    int sent = 0;
    int errors = 0;     // sends the system refused
    std::string error;  // the system's text for the first of them, or why nothing was sent
    int datagrams = 0;
    int taken = 0;
    int unreadable = 0;
    int overLimit = 0;
};

// The diagnostics of one scan: one entry per local address, in the list's order, and one per
// target in the configured order.
struct ScanReport {
    bool limitReached = false;  // every place of the answer limit was used
    std::vector<InterfaceReport> interfaces;
    std::vector<TargetReport> targets;
};

// Writes the report to the discovery log (one line per interface, one summary line) when that
// category is enabled. Only counts, addresses and system texts: nothing sealed.
void LogScanReport(const ScanReport& report);

}  // namespace zelvar
