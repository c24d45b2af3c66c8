#include <CLI/CLI.hpp>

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

// `stored` holds the serial numbers whose records the cache took.
JsonPtr ScanJson(const DeviceMap& devices, const std::set<std::u16string>& stored,
                 const ScanReport& report) {
    JsonPtr document(cJSON_CreateObject());
    cJSON* list = cJSON_AddArrayToObject(document.get(), "devices");
    for (const auto& [sn, device] : devices) {
        cJSON* object = DeviceToJson(device);
        cJSON_AddBoolToObject(object, "stored", stored.count(sn) != 0);
        cJSON_AddItemToArray(list, object);
    }
    cJSON_AddBoolToObject(document.get(), "limitReached", report.limitReached);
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

std::string InterfaceFigures(const ScanReport& report) {
    DeviceTable table({"Address", "Sent", "Datagrams", "Taken", "Unreadable", "Over limit"});
    for (const InterfaceReport& entry : report.interfaces) {
        table.AddRow({ToUtf8(entry.address), entry.sent ? "yes" : "no: " + LogField(entry.error),
                      std::to_string(entry.datagrams), std::to_string(entry.taken),
                      std::to_string(entry.unreadable), std::to_string(entry.overLimit)});
    }
    std::string text = table.Text();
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

class ScanCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand(
            "scan",
            "Find the devices on every local network as the window's Scan Device does (10 s), "
            "and replace the cache with them; tags and last activity of devices found again stay");
        command->add_flag("--verbose", m_verbose,
                          "Print each local address's and target's figures and the core's log "
                          "on stderr");
        command->add_option("--target", m_targets,
                            "Also send the request to ADDR (a host or a subnet's broadcast "
                            "address) or to every host of a range A.B.C.D/N (at most /20), "
                            "besides the targets of the settings; repeatable");
        m_limitOption = command
                            ->add_option("--limit", m_limit,
                                         "Answers taken at most (default: the zelvar.limit "
                                         "setting, else 10, or 999 with ZELVAR_DEBUG=1)")
                            ->check(CLI::Range(1, 999));
        command->footer(
            "Examples:\n"
            "  zelvar scan\n"
            "  zelvar --json scan > site.json\n"
            "  zelvar scan --target 10.2.0.0/24 --target 10.3.0.255 --limit 500\n"
            "  ZELVAR_DEBUG=1 zelvar scan   # answer limit 999 instead of 10");
        return command;
    }

    bool WritesCache() const override { return true; }

    int Run(const CliOptions& options) override {
        const ScopedStderrLog log(m_verbose);
        return Scan(options);
    }

private:
    int Scan(const CliOptions& options) {
        const DeviceCache cache = options.Cache();
        // A scan writes the cache: a missing file is made.
        DeviceMap previous;
        if (const CacheResult read = cache.Load(previous); !read) {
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
        const int limit =
            m_limitOption->count() > 0 ? m_limit : options.settings.ScanAnswerLimit(windowLimit);
        DiscoveryOptions discovery =
            DiscoveryOptions::FromSettings(options.settings, addresses, limit);
        uint64_t targetAddresses = 0;
        for (const ScanTarget& target : discovery.targets) targetAddresses += target.count;
        for (const std::string& text : m_targets) {
            std::string error;
            std::optional<ScanTarget> target = ParseScanTarget(text, error);
            if (!target) {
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
        const auto window = discovery.window;

        // As the window: the cache and the map are emptied, the old records only lend their
        // tags and last activity to the devices that answer again.
        std::optional<ScanReport> report;
        DeviceMap found;
        bool written = false;
        {
            SharedDeviceMap devices;
            TerminalDiscoveryHost host;
            CacheWriter writes(cache);
            DiscoveryWorker worker(devices, writes, host, std::move(discovery));
            writes.Clear();
            if (!worker.RequestScan(std::move(previous))) {
                return Fail(kExitNoNetwork, "the discovery thread could not be started");
            }
            report = WaitWithCountdown(host, window);
            worker.Stop();
            found = devices.Snapshot();
            // Like every other cache operation of zelvar, the writer's end waits for a locked
            // file no longer than the busy timeout.
            written = writes.Finish();
        }
        if (!report) {
            return Fail(kExitNoNetwork, "the scan did not end");
        }

        // The worker's stores are silent: what the file holds now says whether it took them.
        std::set<std::u16string> stored;
        std::vector<std::u16string> notStored;
        CacheResult readBack = CacheResult::Ok();
        for (const auto& [sn, device] : found) {
            std::optional<DeviceInfo> row;
            if (readBack) readBack = cache.Find(sn, row);
            if (readBack && row && row->ip == device.ip) {
                stored.insert(sn);
            } else {
                notStored.push_back(sn);
            }
        }
        if (options.json) {
            SetDocument(ScanJson(found, stored, *report));
        } else {
            Say(DeviceTable::DeviceList(found, TableCellLimit()));
        }
        std::fflush(stdout);
        if (m_verbose) {
            const std::string figures = InterfaceFigures(*report);
            std::fwrite(figures.data(), 1, figures.size(), stderr);
        }
        if (report->limitReached) {
            const bool defaultLimit = limit == kNormalAnswerLimit && !debug;
            Warn("answer limit " + std::to_string(limit) + " reached: more devices may be present" +
                 (defaultLimit                ? "; ZELVAR_DEBUG=1 raises it to 999"
                  : limit < kDebugAnswerLimit ? "; --limit raises it up to 999"
                                              : ""));
        }
        bool anySent = false;
        for (const InterfaceReport& entry : report->interfaces) {
            anySent = anySent || entry.sent;
        }
        for (const TargetReport& entry : report->targets) {
            anySent = anySent || entry.sent > 0;
        }
        if (!anySent) {
            return Fail(kExitNoNetwork, "no socket could be set up on any local address");
        }
        if (!written || !notStored.empty()) {
            std::string missing;
            for (const std::u16string& sn : notStored) missing += " " + Quoted(sn);
            return Fail(
                kExitCacheFailed,
                "the cache " + Quoted(options.cachePath) +
                    " did not take every device of the scan" +
                    (readBack ? "" : " (" + LogField(readBack.Reason()) + ")") +
                    (missing.empty() ? ": it kept its old rows" : ", not stored:" + missing));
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
        while (!(report = host.WaitFor(std::chrono::seconds(1)))) {
            const auto now = std::chrono::steady_clock::now();
            if (now > deadline) {
                break;
            }
            if (terminal) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::seconds>(started + window - now);
                std::fprintf(stderr, "\rscanning: %2lld s left ",
                             static_cast<long long>(std::max<long long>(0, left.count())));
                std::fflush(stderr);
            }
        }
        if (terminal) {
            std::fputs("\r                     \r", stderr);
        }
        return report;
    }

    bool m_verbose = false;
    std::vector<std::string> m_targets;
    int m_limit = kNormalAnswerLimit;
    CLI::Option* m_limitOption = nullptr;
};

}  // namespace

std::unique_ptr<Command> MakeScanCommand() { return std::make_unique<ScanCommand>(); }

}  // namespace zelvar::cli
