/*
 * Turns the figures of one finished scan into discovery log lines: one for each local address, one
 * for each scan target, then a summary. The two lists are walked in turn, and their datagram
 * counts run into shared totals that the summary prints last. Nothing is built when the category
 * is off.
 */
#include "discovery/ScanReport.h"

#include "common/Log.h"

namespace zelvar {
namespace {

// The order of the four numbers matters: all are plain ints, so a swapped argument would compile
// and mislabel the log.
std::string Counts(int datagrams, int taken, int unreadable, int overLimit) {
    return "datagrams " + std::to_string(datagrams) + ", taken " + std::to_string(taken) +
           ", unreadable " + std::to_string(unreadable) + ", over limit " +
           std::to_string(overLimit);
}

}  // namespace

void LogScanReport(const ScanReport& report) {
    if (!LogEnabled(LogCategory::Discovery)) return;
    int sent = 0;
    int datagrams = 0;
    int taken = 0;
    int unreadable = 0;
    int overLimit = 0;
    for (const InterfaceReport& entry : report.interfaces) {
        std::string line = "scan from " + LogField(entry.address) + ": ";
        line += entry.sent ? "sent" : "not sent (" + LogField(entry.error) + ")";
        line += ", " + Counts(entry.datagrams, entry.taken, entry.unreadable, entry.overLimit);
        WriteLog(LogCategory::Discovery, line);
        // Counts addresses, not requests: the targets' sends stay out of it, so the summary can
        // read "sent from 2 of 3 addresses" however many targets there were.
        sent += entry.sent ? 1 : 0;
        datagrams += entry.datagrams;
        taken += entry.taken;
        unreadable += entry.unreadable;
        overLimit += entry.overLimit;
    }
    for (const TargetReport& entry : report.targets) {
        std::string line = "scan target " + LogField(entry.target) + ": sent " +
                           std::to_string(entry.sent) + " of " + std::to_string(entry.requests) +
                           ", errors " + std::to_string(entry.errors);
        // A target can have sent part of its requests and still carry an error, so the text is
        // added whenever there is one.
        if (!entry.error.empty()) line += " (" + LogField(entry.error) + ")";
        line += ", " + Counts(entry.datagrams, entry.taken, entry.unreadable, entry.overLimit);
        WriteLog(LogCategory::Discovery, line);
        datagrams += entry.datagrams;
        taken += entry.taken;
        unreadable += entry.unreadable;
        overLimit += entry.overLimit;
    }
    WriteLog(LogCategory::Discovery, "scan finished: sent from " + std::to_string(sent) + " of " +
                                         std::to_string(report.interfaces.size()) + " addresses, " +
                                         Counts(datagrams, taken, unreadable, overLimit) +
                                         ", answer limit " +
                                         (report.limitReached ? "reached" : "not reached"));
}

}  // namespace zelvar
