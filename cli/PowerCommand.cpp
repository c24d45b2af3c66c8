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
#include "cli/ParallelPowerRun.h"
#include "cli/StderrLogSink.h"
#include "common/Utf.h"
#include "power/PowerReason.h"
#include "power/PowerStatus.h"
#include "power/ZvbsdkPowerCall.h"

namespace zelvar::cli {

namespace {

const std::map<std::string, PowerAction> kActions{
    {"off", PowerAction::Off}, {"reset", PowerAction::Reset}, {"switch", PowerAction::Switch}};

cJSON* OutcomeToJson(const PowerOutcome& outcome) {
    const PowerResult& result = outcome.result;
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "sn", ToUtf8(outcome.device.sn).c_str());
    cJSON_AddStringToObject(object, "ip", ToUtf8(result.ip).c_str());
    cJSON_AddBoolToObject(object, "ok", result.success);
    cJSON_AddStringToObject(object, "reason", std::string(PowerReasonName(result.reason)).c_str());
    if (result.status) {
        cJSON_AddNumberToObject(object, "status", *result.status);
    } else {
        cJSON_AddNullToObject(object, "status");
    }
    cJSON_AddNumberToObject(object, "ms", result.elapsedMs);
    return object;
}

// "[#####.....] 12/100" redrawn in place on a terminal.
void DrawProgress(int finished, int total) {
    constexpr int kWidth = 30;
    const int filled = total > 0 ? finished * kWidth / total : kWidth;
    std::string bar = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
                      std::to_string(finished) + "/" + std::to_string(total);
    std::fputs(bar.c_str(), stderr);
    std::fflush(stderr);
}

class PowerCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand(
            "power",
            "Send a power command to cached devices through libzvbsdk, as the window does");
        command->add_option("ACTION", m_action, "off, reset or switch")
            ->required()
            ->check(CLI::IsMember({"off", "reset", "switch"}));
        CLI::Option* serials =
            command->add_option("SERIAL", m_serials, "Serial numbers of cached devices (exact)");
        CLI::Option* all = command->add_flag("--all", m_all, "Every cached device");
        CLI::Option* search = command->add_option(
            "--search", m_search,
            "The devices whose serial number or tags contain TEXT (case-sensitive)");
        serials->excludes(all)->excludes(search);
        all->excludes(search);
        m_parallelOption =
            command
                ->add_option("--parallel", m_parallel,
                             "Devices in flight at once (default: the zelvar.parallel setting, "
                             "else 16); 1 sends one after another as the window")
                ->check(CLI::Range(1, 1024));
        command->add_flag("--verbose", m_verbose, "Write the core's log on stderr");
        command->footer(
            "Examples:\n"
            "  zelvar power off SN0042 SN0043\n"
            "  zelvar power reset --search rack3\n"
            "  zelvar --json power switch --all --parallel 1");
        return command;
    }

    int Run(const CliOptions& options) override {
        if (m_serials.empty() && !m_all && m_search.empty()) {
            return Fail(kExitBadInput, "name the devices: SERIAL..., --all or --search TEXT");
        }
        const ScopedStderrLog log(m_verbose);
        return Power(options);
    }

private:
    int Power(const CliOptions& options) {
        const DeviceCache cache = options.Cache();
        DeviceMap devices;
        if (!cache.LoadChecked(devices)) {
            return CacheFailed(options.cachePath, "read");
        }
        // Serial number order, as the window's job walks its devices.
        std::vector<DeviceInfo> chosen;
        std::vector<std::u16string> missing;
        if (!m_serials.empty()) {
            std::map<std::u16string, bool> named;
            for (const std::string& serial : m_serials) {
                named[FromUtf8(serial)] = true;
            }
            for (const auto& [sn, unused] : named) {
                if (const DeviceInfo* found = devices.Find(sn)) {
                    chosen.push_back(*found);
                } else {
                    missing.push_back(sn);
                }
            }
        } else {
            const DeviceMap picked = m_all ? devices : SearchFilter(devices, FromUtf8(m_search));
            for (const auto& [sn, device] : picked) {
                chosen.push_back(device);
            }
        }

        const PowerAction action = kActions.at(m_action);
        const int total = static_cast<int>(chosen.size());
        const bool terminal = isatty(STDERR_FILENO) == 1;
        const int parallel = m_parallelOption->count() > 0 ? m_parallel : options.settings.parallel;
        const ParallelPowerRun run(cache, ZvbsdkPowerCall(), options.settings, parallel);
        std::vector<PowerOutcome> outcomes =
            run.Run(action, chosen, [&](const PowerOutcome&, int finished) {
                if (terminal) {
                    DrawProgress(finished, total);
                }
            });
        if (terminal && total > 0) {
            std::fputs("\n", stderr);
        }

        int succeeded = 0;
        bool storeFailed = false;
        for (const PowerOutcome& outcome : outcomes) {
            succeeded += outcome.result.success ? 1 : 0;
            storeFailed = storeFailed || !outcome.stored;
        }
        // A serial number that is not cached gets a result too, so that scripts see every name.
        for (const std::u16string& sn : missing) {
            PowerOutcome unknown;
            unknown.device.sn = sn;
            unknown.result.reason = PowerReason::UnknownDevice;
            outcomes.push_back(std::move(unknown));
        }
        std::sort(outcomes.begin(), outcomes.end(),
                  [](const auto& a, const auto& b) { return a.device.sn < b.device.sn; });
        const int failed = static_cast<int>(outcomes.size()) - succeeded;
        WriteOut(options.json ? ResultsJson(outcomes, succeeded, failed)
                              : ResultsText(action, outcomes, chosen, succeeded));

        for (const std::u16string& sn : missing) {
            Fail(kExitSomeFailed, "no device with serial number " + Quoted(sn));
        }
        if (storeFailed) {
            return CacheFailed(options.cachePath, "written");
        }
        return failed == 0 ? kExitOk : kExitSomeFailed;
    }

    std::string ResultsJson(const std::vector<PowerOutcome>& outcomes, int succeeded,
                            int failed) const {
        const JsonPtr document(cJSON_CreateObject());
        cJSON_AddStringToObject(document.get(), "action", m_action.c_str());
        cJSON* results = cJSON_AddArrayToObject(document.get(), "results");
        for (const PowerOutcome& outcome : outcomes) {
            cJSON_AddItemToArray(results, OutcomeToJson(outcome));
        }
        cJSON_AddNumberToObject(document.get(), "succeeded", succeeded);
        cJSON_AddNumberToObject(document.get(), "failed", failed);
        return PrintJson(document.get());
    }

    // A row per device, then the window's result text for the devices that were sent.
    static std::string ResultsText(PowerAction action, const std::vector<PowerOutcome>& outcomes,
                                   const std::vector<DeviceInfo>& sent, int succeeded) {
        DeviceTable table({"Serial Number", "IP", "Result", "Reason", "Status", "ms"});
        for (const PowerOutcome& outcome : outcomes) {
            const PowerResult& result = outcome.result;
            table.AddRow({"#" + ToUtf8(outcome.device.sn), ToUtf8(result.ip),
                          result.success ? "ok" : "failed",
                          std::string(PowerReasonName(result.reason)),
                          result.status ? std::to_string(*result.status) : "-",
                          std::to_string(result.elapsedMs)});
        }
        std::string text = table.Text();
        if (!sent.empty()) {
            const int total = static_cast<int>(sent.size());
            const std::u16string verb =
                PowerResultVerb(WordsOf(action).suffix, total, succeeded < total);
            text += ToUtf8(PowerStatusText(total, succeeded, verb, false, succeeded < total,
                                           sent.back().sn)) +
                    "\n";
        }
        return text;
    }

    std::string m_action;
    std::vector<std::string> m_serials;
    bool m_all = false;
    std::string m_search;
    int m_parallel = 16;
    CLI::Option* m_parallelOption = nullptr;
    bool m_verbose = false;
};

}  // namespace

std::unique_ptr<Command> MakePowerCommand() { return std::make_unique<PowerCommand>(); }

}  // namespace zelvar::cli
