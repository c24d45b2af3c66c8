/*
 * Runs the "power" subcommand: picks cached devices, sends them one power command through
 * PowerBatchRun and reports how each one ended. Parsed options land in members of the command
 * object, and Run hands over to Power, which chooses, sends, counts, reports and then settles the
 * exit status, in that order. Devices that were sent and serial numbers absent from the cache are
 * merged into one sorted list, which feeds the table or JSON document and the failure summary
 * alike. A cache failure outranks a failed device in the exit status.
 */
#include <sys/resource.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "cli/Commands.h"
#include "cli/DeviceJson.h"
#include "cli/DeviceTable.h"
#include "cli/Output.h"
#include "cli/PowerBatchRun.h"
#include "cli/StderrLogSink.h"
#include "cli/TerminalText.h"
#include "common/Utf.h"
#include "power/PowerReason.h"
#include "power/PowerStatus.h"
#include "power/ZvbsdkPowerCall.h"

namespace zelvar::cli {

namespace {

// The keys are the same words that IsMember admits in Register. Power looks the action up with
// at(), which throws on an unknown key, so a new action has to be added in both places.
const std::map<std::string, PowerAction> kActions{
    {"off", PowerAction::Off}, {"reset", PowerAction::Reset}, {"switch", PowerAction::Switch}};

// The object returned is owned by nobody yet: ResultsJson hands it to the results array, and it is
// freed with the document from then on.
cJSON* OutcomeToJson(const PowerOutcome& outcome) {
    const PowerResult& result = outcome.result;
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "sn", ToUtf8(outcome.device.sn).c_str());
    cJSON_AddStringToObject(object, "ip", ToUtf8(result.ip).c_str());
    cJSON_AddBoolToObject(object, "ok", result.success);
    cJSON_AddStringToObject(object, "reason", std::string(PowerReasonName(result.reason)).c_str());
    // The key is written even without a status, as null, so that a script finds the same members
    // in each result and cannot take a missing status for 0.
    if (result.status) {
        cJSON_AddNumberToObject(object, "status", *result.status);
    } else {
        cJSON_AddNullToObject(object, "status");
    }
    cJSON_AddNumberToObject(object, "ms", result.elapsedMs);
    if (result.success) {
        // Whether the new last activity reached the cache.
        cJSON_AddBoolToObject(object, "stored", outcome.stored);
    }
    return object;
}

// Upper bound of --parallel only. The number really used is cut further in Power, to the count of
// devices and to what the open-file limit allows.
constexpr int kMaxInFlight = 100000;
// Descriptors kept for the cache, the terminal and the library's own poller.
constexpr rlim_t kSpareFiles = 64;

// Each request in flight holds a socket. Raises this process's open-file limit as far as the
// system lets it, and lowers the number in flight (with a message) when that is not enough: a
// limit of ours must not fail a device.
int InFlightWithinFileLimit(int wanted) {
    // When the limit cannot be read there is nothing to reckon with, so the wanted number is used
    // as it stands.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
    // For 1000 wanted requests 1064 files are needed. With a soft limit of 1024 and a hard limit
    // of 4096 the soft limit is raised to 1064 and all 1000 stay; with a hard limit of 512 it is
    // raised to 512 and 448 remain.
    const rlim_t needed = static_cast<rlim_t>(wanted) + kSpareFiles;
    // RLIM_INFINITY is a marker and not an amount, so it is tested apart from the comparison here
    // and in the tests below.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        rlimit raised = limit;
        raised.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
        // `limit` takes the new value only when the system accepted it, so the reckoning below
        // works with the limit really in force.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return wanted;
    // The test comes before the subtraction because rlim_t is unsigned: a limit of 50 less 64
    // would wrap to a huge number. At 64 or below a single request is still tried.
    const int allowed =
        limit.rlim_cur > kSpareFiles ? static_cast<int>(limit.rlim_cur - kSpareFiles) : 1;
    std::fprintf(stderr,
                 "zelvar: %d requests in flight instead of %d: the open-file limit is %llu\n",
                 allowed, wanted, static_cast<unsigned long long>(limit.rlim_cur));
    return allowed;
}

// "[#####.....] 12/100" redrawn in place on a terminal.
void DrawProgress(int finished, int total) {
    constexpr int kWidth = 30;
    // Whole division rounds down, so the bar is full only when the last device is done: 12 of 100
    // gives 360 / 100 = 3 marks, 99 of 100 gives 29. A total of 0 counts as full and avoids the
    // division by zero.
    const int filled = total > 0 ? finished * kWidth / total : kWidth;
    // The leading carriage return overwrites the line drawn before. The text never gets shorter
    // while `finished` grows, so nothing of the old line is left behind.
    std::string bar = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
                      std::to_string(finished) + "/" + std::to_string(total);
    std::fputs(bar.c_str(), stderr);
    std::fflush(stderr);
}

// Holds the parsed options between Register and Run. CLI11 writes into these members while
// parsing, so the object has to outlive the parse and stay at its address.
class PowerCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand(
            "power",
            "Send a power command to cached devices through libzvbsdk, as the window does");
        command->add_option("ACTION", m_action, "off, reset or switch")
            ->required()
            ->check(CLI::IsMember({"off", "reset", "switch"}));
        m_devices.Register(*command);
        // The option itself is kept, because only its count tells a --parallel given by the user
        // from the default in m_parallel.
        m_parallelOption =
            command
                ->add_option("--parallel", m_parallel,
                             "Requests in flight at once (default: the zelvar.parallel setting, "
                             "else 256); 1 sends one after another as the window")
                ->check(CLI::Range(1, kMaxInFlight));
        command->add_flag("--verbose", m_verbose, "Write the core's log on stderr");
        command->footer(
            "Exit status 1 when a device failed; stderr says how many and why\n"
            "(2 of 5 devices failed: no-answer 1, rejected 1).\n"
            "Examples:\n"
            "  zelvar power off SN0042 SN0043\n"
            "  zelvar power reset --search rack3\n"
            "  zelvar --json power switch --all --parallel 1");
        return command;
    }

    bool WritesCache() const override { return true; }

    // The selection is checked before the cache is opened or a request sent. The log object lives
    // until Power returns, so --verbose covers the whole run.
    int Run(const CliOptions& options) override {
        if (const int named = m_devices.RequireOne(); named != kExitOk) return named;
        const ScopedStderrLog log(m_verbose);
        return Power(options);
    }

private:
    int Power(const CliOptions& options) {
        // PowerBatchRun keeps a reference to this cache and a pointer to the author in `options`,
        // so both must live until its Run has returned.
        const DeviceCache cache = options.Cache();
        // Serial number order, as the window's job walks its devices.
        std::vector<DeviceInfo> chosen;
        // Names given on the command line that the cache does not hold. They do not stop the run:
        // the others are sent, and these join the results afterwards as failures.
        std::vector<std::u16string> missing;
        if (const CacheResult read = m_devices.Choose(cache, chosen, missing); !read) {
            return CacheFailed(options.cachePath, "read", read);
        }
        // With serial numbers given, an empty choice is no reason to stop here, since each name is
        // reported through `missing`. --all over an empty cache passes too and ends as a run of 0
        // devices with nothing failed.
        if (m_devices.serials.empty()) {
            // A mistyped search must not look like a run that did everything asked.
            if (!m_devices.all && chosen.empty()) {
                return Fail(kExitSomeFailed,
                            "no cached device matches --search " + Quoted(m_devices.search));
            }
        }

        const PowerAction action = kActions.at(m_action);
        const int total = static_cast<int>(chosen.size());
        const bool terminal = ShowsProgress();
        // A value typed on the command line wins over the setting, even when it equals the default
        // of 256.
        const int parallel = m_parallelOption->count() > 0 ? m_parallel : options.settings.parallel;
        // No more requests than devices are asked for, so 5 devices with a setting of 256 need
        // files for 5 requests and cause no needless message about the limit. The inner max keeps
        // the number at 1 for an empty choice.
        const int inFlight = InFlightWithinFileLimit(std::min<int>(parallel, std::max(1, total)));
        // The settings reach the library through its options, not through the environment.
        const PowerBatchRun run(cache, ZvbsdkPowerBatch(options.settings), inFlight,
                                &options.author);
        // The callback runs on this thread, one call at a time, so drawing needs no lock. For 2500
        // devices total / 100 is 25 and the bar is redrawn after each 25th; for fewer than 200 the
        // step is 1. The first test makes sure the last device is drawn, whatever the step.
        std::vector<PowerOutcome> outcomes =
            run.Run(action, chosen, [&](const PowerOutcome&, int finished) {
                // Each percent once: a redraw per device would slow a run of thousands.
                if (terminal && (finished == total || finished % std::max(1, total / 100) == 0)) {
                    DrawProgress(finished, total);
                }
            });
        // The bar leaves the cursor on its own line; the line break keeps the messages below from
        // being written over it.
        if (terminal && total > 0) {
            std::fputs("\n", stderr);
        }

        // Counted before the uncached names are added, so `succeeded` covers the devices sent, as
        // the status text in ResultsText needs.
        int succeeded = 0;
        bool storeFailed = false;
        for (const PowerOutcome& outcome : outcomes) {
            succeeded += outcome.result.success ? 1 : 0;
            storeFailed = storeFailed || !outcome.stored || !outcome.recorded;
        }
        // A serial number that is not cached gets a result too, so that scripts see every name.
        for (const std::u16string& sn : missing) {
            // `stored` and `recorded` keep their default of true: nothing was to be written for
            // such a name, so it must not be told as a cache failure.
            PowerOutcome unknown;
            unknown.device.sn = sn;
            unknown.result.reason = PowerReason::UnknownDevice;
            outcomes.push_back(std::move(unknown));
        }
        // Puts the uncached names in their places among the devices sent, so the output order does
        // not depend on which list a name came from.
        std::sort(outcomes.begin(), outcomes.end(),
                  [](const auto& a, const auto& b) { return a.device.sn < b.device.sn; });
        // The size now includes the uncached names. With 3 devices sent, 2 successes and 1 unknown
        // name this is 4 - 2 = 2.
        const int failed = static_cast<int>(outcomes.size()) - succeeded;
        if (options.json) {
            SetDocument(ResultsJson(outcomes, succeeded, failed));
        } else {
            Say(ResultsText(action, outcomes, chosen, succeeded));
        }

        // The first failure is the JSON "error": the cache's, else how many failed and why.
        for (const PowerOutcome& outcome : outcomes) {
            // A success whose time was not stored is told once, by its last activity; the history
            // branch is for the devices left, such as failed ones whose entry was lost.
            if (outcome.result.success && !outcome.stored) {
                Fail(kExitCacheFailed,
                     "the last activity of " + Quoted(outcome.device.sn) + " was not stored");
            } else if (!outcome.recorded) {
                Fail(kExitCacheFailed,
                     "the history entry of " + Quoted(outcome.device.sn) + " was not stored");
            }
        }
        // Only tells the failure. The status is returned further down, so that the failed devices
        // and the unknown names are still named on stderr.
        if (storeFailed) {
            CacheFailed(options.cachePath, "written");
        }
        if (failed > 0) {
            Fail(kExitSomeFailed, FailureSummary(outcomes, failed));
        }
        for (const std::u16string& sn : missing) {
            Fail(kExitSomeFailed, "no device with serial number " + Quoted(sn));
        }
        // Tested before the failed devices: a run with both kinds of failure ends with the cache's
        // status.
        if (storeFailed) {
            return kExitCacheFailed;
        }
        return failed == 0 ? kExitOk : kExitSomeFailed;
    }

    // "2 of 5 devices failed: no-answer 1, rejected 1", the reasons as in the results.
    static std::string FailureSummary(const std::vector<PowerOutcome>& outcomes, int failed) {
        // The map keeps the reasons in alphabetical order, so the same failures give the same text
        // whatever order the devices ended in.
        std::map<std::string, int> reasons;
        for (const PowerOutcome& outcome : outcomes) {
            if (!outcome.result.success)
                ++reasons[std::string(PowerReasonName(outcome.result.reason))];
        }
        // `outcomes` must already hold the uncached names, as `failed` counts them; otherwise the
        // total could be smaller than the failures.
        std::string text =
            std::to_string(failed) + " of " + std::to_string(outcomes.size()) + " devices failed: ";
        bool first = true;
        for (const auto& [reason, count] : reasons) {
            text += (first ? "" : ", ") + reason + " " + std::to_string(count);
            first = false;
        }
        return text;
    }

    JsonPtr ResultsJson(const std::vector<PowerOutcome>& outcomes, int succeeded,
                        int failed) const {
        JsonPtr document(cJSON_CreateObject());
        cJSON_AddStringToObject(document.get(), "action", m_action.c_str());
        cJSON* results = cJSON_AddArrayToObject(document.get(), "results");
        for (const PowerOutcome& outcome : outcomes) {
            cJSON_AddItemToArray(results, OutcomeToJson(outcome));
        }
        cJSON_AddNumberToObject(document.get(), "succeeded", succeeded);
        cJSON_AddNumberToObject(document.get(), "failed", failed);
        return document;
    }

    // A row per device, then the window's result text for the devices that were sent.
    static std::string ResultsText(PowerAction action, const std::vector<PowerOutcome>& outcomes,
                                   const std::vector<DeviceInfo>& sent, int succeeded) {
        DeviceTable table({"Serial Number", "IP", "Result", "Reason", "Status", "ms"},
                          TableCellLimit());
        for (const PowerOutcome& outcome : outcomes) {
            const PowerResult& result = outcome.result;
            table.AddRow({ToUtf8(outcome.device.sn), ToUtf8(result.ip),
                          result.success ? "ok" : "failed",
                          std::string(PowerReasonName(result.reason)),
                          result.status ? std::to_string(*result.status) : "-",
                          std::to_string(result.elapsedMs)});
        }
        std::string text = table.Text();
        // Without a device sent there is no last serial number to take, and sent.back() on an
        // empty vector is undefined. This happens when every name given is unknown.
        if (!sent.empty()) {
            // The total is that of the devices sent, not of the rows: 2 sent and 1 unknown name
            // give three rows but a status text about 2.
            const int total = static_cast<int>(sent.size());
            const std::u16string verb =
                PowerResultVerb(WordsOf(action).suffix, total, succeeded < total);
            text += InertText(PowerStatusText(total, succeeded, verb, false, succeeded < total,
                                              sent.back().sn)) +
                    "\n";
        }
        return text;
    }

    std::string m_action;
    DeviceChoice m_devices;
    // Read only when --parallel was given; otherwise the setting is used.
    int m_parallel = 256;
    CLI::Option* m_parallelOption = nullptr;
    bool m_verbose = false;
};

}  // namespace

std::unique_ptr<Command> MakePowerCommand() { return std::make_unique<PowerCommand>(); }

}  // namespace zelvar::cli
