/*
 * Scans the local networks and any extra targets for devices, merges what answered into the cache
 * and reports the result. ScanCommand::Scan drives it: a worker thread collects answers and queues
 * their rows through a CacheWriter while the calling thread waits with a countdown. Afterwards the
 * file is read back, and those rows, not the queued writes, decide what is reported as stored or
 * removed and what goes into the history. With --replace, cached devices that stayed silent are
 * removed as well, but only if answers were taken and the limit cut none off. Output comes before
 * the failures, which are then tested in a fixed order.
 */
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/DeviceJson.h"
#include "cli/DeviceTable.h"
#include "cli/Output.h"
#include "cli/StderrLogSink.h"
#include "cli/TerminalDiscoveryHost.h"
#include "common/Log.h"
#include "common/ScanTarget.h"
#include "common/Settings.h"
#include "common/Utf.h"
#include "devices/CacheWriter.h"
#include "discovery/DebugMode.h"
#include "discovery/DiscoveryWorker.h"
#include "platform/LocalAddresses.h"

namespace zelvar::cli {

namespace {

// The answer counters that a local address and a target share.
template <class Report>
cJSON* AnswerCounters(cJSON* object, const Report& entry) {
    // A template because the two report types share these field names. Returning the object lets
    // the callers add their own members first and end with this call.
    cJSON_AddStringToObject(object, "error", entry.error.c_str());
    cJSON_AddNumberToObject(object, "datagrams", entry.datagrams);
    cJSON_AddNumberToObject(object, "taken", entry.taken);
    cJSON_AddNumberToObject(object, "unreadable", entry.unreadable);
    cJSON_AddNumberToObject(object, "overLimit", entry.overLimit);
    return object;
}

cJSON* InterfaceToJson(const InterfaceReport& entry) {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "address", ToUtf8(entry.address).c_str());
    // A yes or no for a local address, whereas the "sent" of a target is a number, as a range can
    // take many requests.
    cJSON_AddBoolToObject(object, "sent", entry.sent);
    return AnswerCounters(object, entry);
}

cJSON* TargetToJson(const TargetReport& entry) {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "target", entry.target.c_str());
    cJSON_AddNumberToObject(object, "requests", entry.requests);
    cJSON_AddNumberToObject(object, "sent", entry.sent);
    cJSON_AddNumberToObject(object, "errors", entry.errors);
    return AnswerCounters(object, entry);
}

// What a scan heard in all, over every local address and target.
struct AnswerTotals {
    int datagrams = 0;
    int taken = 0;
    int unreadable = 0;
    int overLimit = 0;

    // Sums both lists through one generic lambda, so a counter added to it covers local addresses
    // and targets alike. A report with empty lists gives zeros.
    explicit AnswerTotals(const ScanReport& report) {
        const auto add = [this](const auto& entry) {
            datagrams += entry.datagrams;
            taken += entry.taken;
            unreadable += entry.unreadable;
            overLimit += entry.overLimit;
        };
        for (const InterfaceReport& entry : report.interfaces) add(entry);
        for (const TargetReport& entry : report.targets) add(entry);
    }
};

// What the scan did to the cache, for the report.
struct ScanOutcome {
    DeviceMap heard;  // as the file holds them after the scan, or as heard where it does not
    std::set<std::u16string> stored;   // serial numbers of `heard` the cache took
    DeviceMap notHeard;                // cached before the scan and not heard
    std::set<std::u16string> removed;  // of those, removed by --replace
    int limit = 0;
    bool replace = false;
};

// "heard" and "notHeard" do not overlap, so each device appears once in the document. Whether a
// row was stored or removed comes from the sets in `outcome`, which Scan fills from the read-back.
JsonPtr ScanJson(const ScanOutcome& outcome, const ScanReport& report) {
    JsonPtr document(cJSON_CreateObject());
    cJSON* list = cJSON_AddArrayToObject(document.get(), "devices");
    for (const auto& [sn, device] : outcome.heard) {
        cJSON* object = DeviceToJson(device);
        cJSON_AddBoolToObject(object, "stored", outcome.stored.count(sn) != 0);
        cJSON_AddItemToArray(list, object);
    }
    cJSON* notHeard = cJSON_AddArrayToObject(document.get(), "notHeard");
    for (const auto& [sn, device] : outcome.notHeard) {
        cJSON* object = DeviceToJson(device);
        cJSON_AddBoolToObject(object, "removed", outcome.removed.count(sn) != 0);
        cJSON_AddItemToArray(notHeard, object);
    }
    // The totals here are sums over the "interfaces" and "targets" lists written further down, so
    // a reader can check one against the other.
    const AnswerTotals totals(report);
    cJSON* answers = cJSON_AddObjectToObject(document.get(), "answers");
    cJSON_AddNumberToObject(answers, "datagrams", totals.datagrams);
    cJSON_AddNumberToObject(answers, "taken", totals.taken);
    cJSON_AddNumberToObject(answers, "unreadable", totals.unreadable);
    cJSON_AddNumberToObject(answers, "overLimit", totals.overLimit);
    cJSON_AddNumberToObject(document.get(), "limit", outcome.limit);
    cJSON_AddBoolToObject(document.get(), "limitReached", report.limitReached);
    cJSON_AddBoolToObject(document.get(), "replace", outcome.replace);
    cJSON* interfaces = cJSON_AddArrayToObject(document.get(), "interfaces");
    for (const InterfaceReport& entry : report.interfaces) {
        cJSON_AddItemToArray(interfaces, InterfaceToJson(entry));
    }
    cJSON* targets = cJSON_AddArrayToObject(document.get(), "targets");
    for (const TargetReport& entry : report.targets) {
        cJSON_AddItemToArray(targets, TargetToJson(entry));
    }
    return document;
}

// The devices not heard, under the heard ones' table.
std::string NotHeardText(const ScanOutcome& outcome) {
    // An empty text lets the caller append the result without a test. Otherwise the leading line
    // break sets this table off from the one above.
    if (outcome.notHeard.Empty()) return {};
    DeviceTable table({"Not heard", "IP", "Tags", "Now"}, TableCellLimit());
    for (const auto& [sn, device] : outcome.notHeard) {
        table.AddRow({"#" + ToUtf8(sn), ToUtf8(device.ip), ToUtf8(device.tags),
                      outcome.removed.count(sn) != 0 ? "removed" : "kept"});
    }
    return "\n" + table.Text();
}

// Figures for --verbose, which Scan writes to stderr so that the device list or JSON on stdout
// stays clear of them.
std::string InterfaceFigures(const ScanReport& report) {
    DeviceTable table({"Address", "Sent", "Datagrams", "Taken", "Unreadable", "Over limit"});
    for (const InterfaceReport& entry : report.interfaces) {
        table.AddRow({ToUtf8(entry.address), entry.sent ? "yes" : "no: " + LogField(entry.error),
                      std::to_string(entry.datagrams), std::to_string(entry.taken),
                      std::to_string(entry.unreadable), std::to_string(entry.overLimit)});
    }
    std::string text = table.Text();
    // The second table appears only when there were targets, from the settings or from --target.
    if (!report.targets.empty()) {
        DeviceTable targets({"Target", "Requests", "Sent", "Errors", "Datagrams", "Taken",
                             "Unreadable", "Over limit"});
        for (const TargetReport& entry : report.targets) {
            targets.AddRow(
                {LogField(entry.target), std::to_string(entry.requests), std::to_string(entry.sent),
                 entry.error.empty() ? std::to_string(entry.errors)
                                     : std::to_string(entry.errors) + ": " + LogField(entry.error),
                 std::to_string(entry.datagrams), std::to_string(entry.taken),
                 std::to_string(entry.unreadable), std::to_string(entry.overLimit)});
        }
        text += targets.Text();
    }
    return text;
}

// Keeps the parsed options from Register to Run; CLI11 writes into the members, so the object must
// stay in place between the two.
class ScanCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand(
            "scan",
            "Find the devices on every local network as the window's Scan Device does (10 s), "
            "add the new ones to the cache and update the ones heard again (their tags and last "
            "activity stay); cached devices not heard are kept and listed");
        command->add_flag(
            "--replace", m_replace,
            "Make the cache what answered, as the window's scan does (tags and "
            "last activity of devices heard again stay); removes nothing when no "
            "answer could be read (exit 6) or the answer limit cut the scan (exit 7)");
        command->add_flag("--verbose", m_verbose,
                          "Print each local address's and target's figures and the core's log "
                          "on stderr");
        command->add_option("--target", m_targets,
                            "Also send the request to ADDR (a host or a subnet's broadcast "
                            "address) or to every host of a range A.B.C.D/N (at most /20), "
                            "besides the targets of the settings; repeatable");
        // The option is kept because its count shows whether --limit was given. m_limit alone
        // cannot tell, since it starts with a valid value.
        m_limitOption = command
                            ->add_option("--limit", m_limit,
                                         "Answers taken at most, up to 100000 (default: the "
                                         "zelvar.limit setting, else 10, or 999 with "
                                         "ZELVAR_DEBUG=1)")
                            ->check(CLI::Range(1, kMaxScanLimit));
        command->footer(
            "Examples:\n"
            "  zelvar scan\n"
            "  zelvar --json scan > site.json\n"
            "  zelvar scan --target 10.2.0.0/24 --target 10.3.0.255 --limit 500\n"
            "  zelvar scan --replace --limit 5000   # forget the devices that did not answer\n"
            "Exit status 6 when no answer could be read (no device, or a wrong key, IV or port);\n"
            "7 when --replace removed nothing because the answer limit cut the scan.");
        return command;
    }

    // True without --replace as well: new and changed devices are written, and the scan itself
    // gets a history entry.
    bool WritesCache() const override { return true; }

    int Run(const CliOptions& options) override {
        const ScopedStderrLog log(m_verbose);
        return Scan(options);
    }

private:
    int Scan(const CliOptions& options) {
        const DeviceCache cache = options.Cache();
        // A scan writes the cache: a missing file is made.
        DeviceMap before;
        // The state before the scan, kept for three uses: which silent devices --replace removes,
        // which ones are listed as not heard, and what the history compares the new rows with. It
        // has to be loaded before the worker starts writing.
        if (const CacheResult read = cache.Load(before); !read) {
            return CacheFailed(options.cachePath, "read", read);
        }
        const std::vector<std::u16string> addresses = EnumerateLocalAddresses();
        if (addresses.empty()) {
            return Fail(kExitNoNetwork, "no local IPv4 address to scan from");
        }
        const bool debug = DebugModeFromEnvironment();
        if (debug) {
            Warn(ToUtf8(kDebugWarning));
        }
        const int windowLimit = debug ? kDebugAnswerLimit : kNormalAnswerLimit;
        ScanOutcome outcome;
        outcome.replace = m_replace;
        // --limit comes first, then the settings, which are given the normal or the debug limit to
        // fall back on.
        outcome.limit =
            m_limitOption->count() > 0 ? m_limit : options.settings.ScanAnswerLimit(windowLimit);
        DiscoveryOptions discovery =
            DiscoveryOptions::FromSettings(options.settings, addresses, outcome.limit);
        // Targets of the settings and of --target count toward one sum, so splitting ranges
        // between the two does not get round the maximum.
        uint64_t targetAddresses = 0;
        for (const ScanTarget& target : discovery.targets) targetAddresses += target.count;
        for (const std::string& text : m_targets) {
            std::string error;
            std::optional<ScanTarget> target = ParseScanTarget(text, error);
            if (!target) {
                // A target that cannot be parsed ends the command before any request is sent, so a
                // typing error does not lead to half a scan.
                return Fail(kExitBadInput, "--target: " + LogField(error));
            }
            targetAddresses += target->count;
            discovery.targets.push_back(std::move(*target));
        }
        if (targetAddresses > kMaxTargetAddresses) {
            return Fail(kExitBadInput, "the targets hold " + std::to_string(targetAddresses) +
                                           " addresses; at most " +
                                           std::to_string(kMaxTargetAddresses) + " are scanned");
        }
        // Copied now because `discovery` is moved into the worker below and must not be read after
        // that.
        const auto window = discovery.window;

        // Each answer is written into its row as the row is at that moment, so tags another
        // program stores meanwhile stay; the worker gets no earlier copy to take them from.
        std::optional<ScanReport> report;
        DeviceMap found;
        bool written = false;
        std::vector<std::u16string> toRemove;
        {
            // The order of these declarations matters. The worker uses the other three by
            // reference and is declared last, so it is destroyed first, also on the early return
            // when its thread does not start.
            SharedDeviceMap devices;
            TerminalDiscoveryHost host;
            // main folds the log once when the command is done.
            CacheWriter writes(cache, CacheWriter::Fold::ByOwner);
            DiscoveryWorker worker(devices, writes, host, std::move(discovery));
            if (!worker.RequestScan(DeviceMap())) {
                return Fail(kExitNoNetwork, "the discovery thread could not be started");
            }
            report = WaitWithCountdown(host, window);
            // Stopped before the snapshot is taken, so that the list of devices and the removals
            // drawn from it rest on a finished scan.
            worker.Stop();
            found = devices.Snapshot();
            // Only on evidence: answers were read, and the limit left none out.
            if (report && m_replace && AnswerTotals(*report).taken > 0 && !report->limitReached) {
                for (const auto& [sn, device] : before) {
                    if (!found.Contains(sn)) {
                        toRemove.push_back(sn);
                        // Goes through the same writer as the worker's stores. `toRemove`
                        // remembers the name, because whether the row is really gone is only known
                        // after the read-back.
                        writes.Remove(sn);
                    }
                }
            }
            // Like every other cache operation of zelvar, the writer's end waits for a locked
            // file no longer than the busy timeout.
            written = writes.Finish();
        }
        // No report means that the wait ran out. The writer has been finished by then, but without
        // figures neither history nor output can be made.
        if (!report) {
            return Fail(kExitNoNetwork, "the scan did not end");
        }

        // The worker's stores are silent: what the file holds now says whether it took them.
        std::vector<std::u16string> heardKeys;
        for (const auto& [sn, device] : found) heardKeys.push_back(sn);
        // One read of the file for both: the heard rows first, then the ones to be removed.
        std::vector<std::u16string> keys = heardKeys;
        // The two lambdas below rely on this layout. With 3 devices heard and 2 to remove, rows 0
        // to 2 are the heard ones and removedRows(1) is row 3 + 1 = 4.
        keys.insert(keys.end(), toRemove.begin(), toRemove.end());
        std::vector<std::optional<DeviceInfo>> rows;
        const CacheResult readBack = cache.FindMany(keys, rows);
        const auto heardRows = [&](std::size_t i) -> const std::optional<DeviceInfo>& {
            return rows[i];
        };
        const auto removedRows = [&](std::size_t i) -> const std::optional<DeviceInfo>& {
            return rows[heardKeys.size() + i];
        };
        std::vector<std::u16string> notStored;
        for (std::size_t i = 0; i < heardKeys.size(); ++i) {
            // The rows are looked at only when the read succeeded. After a failed read each heard
            // device counts as not stored, because nothing proves the opposite.
            const std::optional<DeviceInfo> row = readBack ? heardRows(i) : std::nullopt;
            const DeviceInfo& heard = *found.Find(heardKeys[i]);
            // A row alone proves little, as it may date from before the scan. Only one with the
            // address just heard counts as taken.
            if (row && row->ip == heard.ip) {
                outcome.stored.insert(heardKeys[i]);
                // The row of the file is shown and not the answer, because it carries the tags and
                // last activity that the scan leaves alone. For a device not stored the answer is
                // all there is.
                outcome.heard.Assign(*row);
            } else {
                notStored.push_back(heardKeys[i]);
                outcome.heard.Assign(heard);
            }
        }
        std::vector<std::u16string> notRemoved;
        for (std::size_t i = 0; i < toRemove.size(); ++i) {
            // Gone only if the read worked and found no row. A failed read also yields no row, and
            // must not be taken for a removal.
            if (readBack && !removedRows(i)) {
                outcome.removed.insert(toRemove[i]);
            } else {
                notRemoved.push_back(toRemove[i]);
            }
        }
        // Filled with or without --replace. The test is the one that filled `toRemove`, so each
        // removed device is in this list too, where the output marks it as removed.
        for (const auto& [sn, device] : before) {
            if (!found.Contains(sn)) outcome.notHeard.Assign(device);
        }
        // The history of what the file took: each device added, changed or removed, and the
        // scan's figures, once the rows are read back (so no entry tells of a row not written).
        const AnswerTotals figures(*report);
        std::vector<HistoryEntry> entries;
        std::size_t added = 0;
        std::size_t changedCount = 0;
        for (const std::u16string& sn : outcome.stored) {
            // Null for a device the cache did not hold before the scan, which is how an added row
            // is told from a changed one.
            const DeviceInfo* was = before.Find(sn);
            const DeviceInfo& now = *outcome.heard.Find(sn);  // a stored row is read back
            const char* action = ScanStoreAction(was, now);
            // A null action stands for a row that needs no entry. Skipping it before the count
            // keeps the two counters equal to the number of entries made here.
            if (action == nullptr) continue;
            // The conditional picks the counter itself and not its value, so the increment acts on
            // one of the two variables.
            ++(was == nullptr ? added : changedCount);
            DescribeScanStore(entries.emplace_back(options.Entry(action)), was, now);
        }
        for (const std::u16string& sn : outcome.removed) {
            // Only rows of the cache before the scan are removed.
            DescribeScanRemoval(entries.emplace_back(options.Entry(HistoryAction::kScanRemoved)),
                                *before.Find(sn));
        }
        // Added last, after the counts it quotes are complete. No entry follows it, so the
        // reference stays valid while the vector is not grown again.
        HistoryEntry& summary = entries.emplace_back(options.Entry(HistoryAction::kScan));
        summary.outcome = figures.taken > 0 ? "ok" : "no-answer";
        // Answers over the limit are not in the first number: 8 taken, 2 unreadable and 5 over the
        // limit read "answers 10, unreadable 2", with the limit noted at the end.
        summary.detail = "answers " + std::to_string(figures.taken + figures.unreadable) +
                         ", unreadable " + std::to_string(figures.unreadable) + ", devices " +
                         std::to_string(found.Count()) + ", added " + std::to_string(added) +
                         ", changed " + std::to_string(changedCount) + ", removed " +
                         std::to_string(outcome.removed.size()) + ", not heard " +
                         std::to_string(outcome.notHeard.Count()) +
                         (report->limitReached ? ", answer limit reached" : "") +
                         (m_replace ? ", --replace" : "");
        // Kept for later: a failure here must not stop the scan's result from being shown.
        const CacheResult recorded = cache.Record(entries);

        if (options.json) {
            SetDocument(ScanJson(outcome, *report));
        } else {
            Say(DeviceTable::DeviceList(outcome.heard, TableCellLimit()) + NotHeardText(outcome));
        }
        // stdout is buffered and stderr normally is not, so without the flush the figures and
        // warnings below could show up ahead of the table.
        std::fflush(stdout);
        if (m_verbose) {
            // Hides the totals of the same name inside this block; here it is the text of the
            // tables.
            const std::string figures = InterfaceFigures(*report);
            std::fwrite(figures.data(), 1, figures.size(), stderr);
        }
        const AnswerTotals totals(*report);
        if (totals.unreadable > 0) {
            Warn(std::to_string(totals.unreadable) +
                 (totals.unreadable == 1 ? " answer" : " answers") +
                 " could not be opened or read: a discovery key or IV that differs from the "
                 "devices' is the likely cause (zelvar config shows the settings)");
        }
        // Without --replace this stays a warning and does not change the exit status, as the
        // devices that were taken are stored all the same.
        if (report->limitReached) {
            Warn("answer limit " + std::to_string(outcome.limit) +
                 " reached: " + std::to_string(totals.overLimit) +
                 (totals.overLimit == 1 ? " answer was" : " answers were") +
                 " left out; --limit or the zelvar.limit setting raises it up to " +
                 std::to_string(kMaxScanLimit));
        }
        // One local address or one target that could send is enough. Those that failed show their
        // error in the JSON and in the --verbose figures.
        bool anySent = false;
        for (const InterfaceReport& entry : report->interfaces) {
            anySent = anySent || entry.sent;
        }
        for (const TargetReport& entry : report->targets) {
            anySent = anySent || entry.sent > 0;
        }
        // From here on the order of the tests sets the exit status: no network, then the cache,
        // then no answer, then a scan cut by the limit under --replace.
        if (!anySent) {
            return Fail(kExitNoNetwork, "no socket could be set up on any local address");
        }
        // Only tells the failure. The return waits until after the next test, so that rows which
        // were not stored or removed are named too.
        if (!recorded) {
            Fail(kExitCacheFailed, "the history entries of the scan were not stored (" +
                                       LogField(recorded.Reason()) + ")");
        }
        // Three signs of trouble: the writer's own result, heard devices whose row does not match,
        // and rows still there after a removal. One name in the first list gives "; not stored:"
        // and that name. If both lists are empty, only the writer failed, and the text says that
        // the old rows were kept.
        if (!written || !notStored.empty() || !notRemoved.empty()) {
            std::string missing;
            for (const std::u16string& sn : notStored) missing += " " + Quoted(sn);
            std::string kept;
            for (const std::u16string& sn : notRemoved) kept += " " + Quoted(sn);
            return Fail(kExitCacheFailed,
                        "the cache " + Quoted(options.cachePath) +
                            " did not take every device of the scan" +
                            (readBack ? "" : " (" + LogField(readBack.Reason()) + ")") +
                            (missing.empty() ? "" : "; not stored:" + missing) +
                            (kept.empty() ? "" : "; not removed:" + kept) +
                            (missing.empty() && kept.empty() ? ": it kept its old rows" : ""));
        }
        if (!recorded) return kExitCacheFailed;
        // Reached only when requests went out and the cache gave no trouble. The number of
        // datagrams separates silence, which points to the network, from answers that came in
        // without one being taken.
        if (totals.taken == 0) {
            return Fail(kExitNoAnswer,
                        totals.datagrams == 0
                            ? "no device answered; the cache was left as it was (check the "
                              "network, the discovery port and the targets)"
                            : "no answer could be read; the cache was left as it was (check "
                              "the discovery key and IV)");
        }
        // The devices heard have been stored by now; only the removal was left out. The status of
        // its own lets a script see that the cache is not yet the replaced one.
        if (m_replace && report->limitReached) {
            return Fail(kExitLimitCut,
                        "the answer limit cut the scan, so --replace removed "
                        "nothing; raise it with --limit (up to " +
                            std::to_string(kMaxScanLimit) + ")");
        }
        return kExitOk;
    }

    // The countdown goes to a terminal that can redraw a line only; a script's stderr gets
    // nothing while it waits.
    static std::optional<ScanReport> WaitWithCountdown(TerminalDiscoveryHost& host,
                                                       std::chrono::milliseconds window) {
        const bool terminal = ShowsProgress();
        const auto started = std::chrono::steady_clock::now();
        // The worker ends the scan a pass after the window at most; the rest is a safety margin.
        const auto deadline = started + window + std::chrono::seconds(30);
        std::optional<ScanReport> report;
        // Each turn waits up to one second for the report, which also sets the pace of the
        // countdown. The loop ends as soon as a report is there.
        while (!(report = host.WaitFor(std::chrono::seconds(1)))) {
            const auto now = std::chrono::steady_clock::now();
            // For a window of 10 s the deadline is 40 s after the start. It is tested only after a
            // wait came back empty, so a report that arrives late but within that wait is still
            // taken.
            if (now > deadline) {
                break;
            }
            if (terminal) {
                // Cast to whole seconds, so 7.4 s left shows as 7. Once the window has passed the
                // difference turns negative, and the line stays at 0 until the report comes.
                const auto left =
                    std::chrono::duration_cast<std::chrono::seconds>(started + window - now);
                std::fprintf(stderr, "\rscanning: %2lld s left ",
                             static_cast<long long>(std::max<long long>(0, left.count())));
                std::fflush(stderr);
            }
        }
        // Writes blanks over the countdown and returns to the start of the line, so the next
        // message does not begin behind its remains.
        if (terminal) {
            std::fputs("\r                     \r", stderr);
        }
        // Empty when the deadline passed, which Scan reports as a scan that did not end.
        return report;
    }

    bool m_verbose = false;
    bool m_replace = false;
    std::vector<std::string> m_targets;
    // Used only when --limit was given; otherwise the limit comes from the settings.
    int m_limit = kNormalAnswerLimit;
    CLI::Option* m_limitOption = nullptr;
};

}  // namespace

std::unique_ptr<Command> MakeScanCommand() { return std::make_unique<ScanCommand>(); }

}  // namespace zelvar::cli
