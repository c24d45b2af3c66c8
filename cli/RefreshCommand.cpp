/*
 * Asks chosen cached devices again at their cached addresses and writes what the answering ones
 * report back into the cache. Run chooses the devices, lets RefreshDevices do the asking, passes
 * all results to StoreRefreshed and only then builds the output, so the cache is settled before
 * anything is reported. Devices that stay silent and names absent from the cache are kept apart as
 * "no-answer" and "not-found", and both lead to a failing exit status. A cache that could not be
 * written outranks them.
 */
#include <CLI/CLI.hpp>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/DeviceJson.h"
#include "cli/DeviceTable.h"
#include "cli/Output.h"
#include "common/Utf.h"
#include "discovery/DeviceRefresh.h"

namespace zelvar::cli {

namespace {

// Writes the answered devices' new fields into their rows as they are in the file then, so that
// tags and last activity written meanwhile stay and a row deleted meanwhile is not brought back.
// Each device asked gets a history entry, written in the same transaction.
bool StoreRefreshed(DeviceCache cache, const std::vector<RefreshResult>& results,
                    const CliOptions& options) {
    // `answers` holds only the devices that answered, while `entries` gets one for each result, so
    // a failed attempt shows in the history as well.
    std::vector<DeviceInfo> answers;
    std::vector<HistoryEntry> entries;
    for (const RefreshResult& result : results) {
        if (result.answered) answers.push_back(result.device);
        // The reference is good only until the next emplace_back, which may move the vector's
        // storage, so the entry is filled in completely within this turn of the loop.
        HistoryEntry& entry = entries.emplace_back(options.Entry(HistoryAction::kRefresh));
        entry.sn = ToUtf8(result.device.sn);
        entry.ip = ToUtf8(result.device.ip);
        entry.outcome = result.answered ? "ok" : "failed";
        entry.reason = result.answered ? "ok" : "no-answer";
        entry.detail = result.error;
        // Left unset for a silent device, so a waiting time is not taken for an answering time.
        if (result.answered) entry.durationMs = result.ms;
    }
    std::vector<bool> updated;
    // Without an answer there is no row to write and so no transaction for the entries to join;
    // they are recorded by themselves. With no result at all the file is left alone, and that
    // counts as success.
    if (answers.empty()) return entries.empty() || static_cast<bool>(cache.Record(entries));
    // `cache` is this function's own copy, so the maker, which refers to the local `entries`, is
    // not set on the caller's object and does not outlive them there.
    cache.SetHistoryMaker([&] { return entries; });
    // What is put in `updated` for the single rows is not looked at; the outcome of the call as a
    // whole decides.
    return static_cast<bool>(cache.StoreAnswers(answers, updated));
}

// Holds the options CLI11 fills in while parsing, so the object must stay in place from Register
// until Run.
class RefreshCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand(
            "refresh",
            "Ask cached devices again at their cached addresses (also across routers) and "
            "update the record of each that answers, keeping its tags and last activity");
        m_devices.Register(*command);
        // The default shown in the help is read from m_waitMs at this moment, so the member has to
        // hold its default before Register is called.
        command->add_option("--wait", m_waitMs, "Milliseconds to wait for the answers")
            ->capture_default_str()
            ->check(CLI::Range(100, 60000));
        command->footer(
            "Exit status 1 when a device did not answer or is not cached; stderr says how\n"
            "many and why (1 of 3 devices failed: no-answer 1).\n"
            "Examples:\n"
            "  zelvar refresh SN0042\n"
            "  zelvar refresh --search rack3 --wait 1000\n"
            "  zelvar --json refresh --all");
        return command;
    }

    bool WritesCache() const override { return true; }

    int Run(const CliOptions& options) override {
        // A command line that selects nothing ends here, before the cache is opened or a packet
        // sent.
        if (const int named = m_devices.RequireOne(); named != kExitOk) return named;
        const DeviceCache cache = options.Cache();
        // Uncached names go to `missing` and do not stop the refresh of the others; they are told
        // at the end.
        std::vector<DeviceInfo> chosen;
        std::vector<std::u16string> missing;
        const CacheResult read = m_devices.Choose(cache, chosen, missing);
        if (!read) {
            return CacheFailed(options.cachePath, "read", read);
        }

        std::string setupError;
        int ignored = 0;
        const std::vector<RefreshResult> results = RefreshDevices(
            chosen,
            RefreshOptions::FromSettings(options.settings, std::chrono::milliseconds(m_waitMs)),
            setupError, &ignored);
        // The error counts only when there was a device to ask. If every name given is uncached,
        // the run goes on and reports those names instead of a network failure.
        if (!setupError.empty() && !chosen.empty()) {
            return Fail(kExitNoNetwork, "no socket for the refresh: " + setupError);
        }
        int answered = 0;
        for (const RefreshResult& result : results) answered += result.answered ? 1 : 0;
        // Stored before the output is built, but a failure is only noted here: the results are
        // still shown, and the message and the status follow below.
        const bool stored = StoreRefreshed(cache, results, options);

        // The document goes out at the end, so that a failed run's "error" joins it.
        if (options.json) {
            SetDocument(Json(results, missing, answered, ignored));
        } else {
            WriteOut(Text(results, answered));
        }
        // Ignored answers give a warning and a figure in the JSON, but do not change the exit
        // status.
        if (ignored > 0) {
            Warn(std::to_string(ignored) + (ignored == 1 ? " answer" : " answers") +
                 " from addresses that were not asked for the device named were ignored");
        }
        // The first failure is the JSON "error": the cache's, else how many failed and why.
        if (!stored) {
            CacheFailed(options.cachePath, "written");
        }
        // Counts only devices that were asked. Uncached names were never asked and are added
        // separately, as not-found.
        const int noAnswer = static_cast<int>(results.size()) - answered;
        if (noAnswer > 0 || !missing.empty()) {
            Fail(kExitSomeFailed, FailureSummary(noAnswer, static_cast<int>(missing.size()),
                                                 static_cast<int>(results.size())));
        }
        for (const std::u16string& sn : missing) {
            Fail(kExitSomeFailed, "no device with serial number " + Quoted(sn));
        }
        // The cache's status goes before the devices', so a run with both kinds of failure ends
        // with the cache's.
        if (!stored) {
            return kExitCacheFailed;
        }
        return noAnswer == 0 && missing.empty() ? kExitOk : kExitSomeFailed;
    }

private:
    // "2 of 5 devices failed: no-answer 1, not-found 1", the names of the JSON members.
    static std::string FailureSummary(int noAnswer, int notFound, int asked) {
        // Called only when at least one of the two counts is above 0, so the text after the colon
        // is never empty. With 2 devices asked, 1 of them silent, and 1 name uncached it reads "2
        // of 3 devices failed: no-answer 1, not-found 1".
        std::string reasons;
        if (noAnswer > 0) reasons = "no-answer " + std::to_string(noAnswer);
        if (notFound > 0) {
            // One side of the addition has to be a std::string, since two plain character pointers
            // cannot be added.
            reasons += (reasons.empty() ? "" : ", ") + std::string("not-found ") +
                       std::to_string(notFound);
        }
        return std::to_string(noAnswer + notFound) + " of " + std::to_string(asked + notFound) +
               " devices failed: " + reasons;
    }

    static JsonPtr Json(const std::vector<RefreshResult>& results,
                        const std::vector<std::u16string>& missing, int answered, int ignored) {
        // The document owns each item once it is added to it, so the raw pointers below are not
        // freed on their own.
        JsonPtr document(cJSON_CreateObject());
        cJSON* list = cJSON_AddArrayToObject(document.get(), "results");
        for (const RefreshResult& result : results) {
            cJSON* item = cJSON_CreateObject();
            cJSON_AddStringToObject(item, "sn", ToUtf8(result.device.sn).c_str());
            cJSON_AddStringToObject(item, "ip", ToUtf8(result.device.ip).c_str());
            cJSON_AddBoolToObject(item, "answered", result.answered);
            // "ms" is null for a silent device, which keeps the member in each result without
            // passing off 0 as a time.
            if (result.answered) {
                cJSON_AddNumberToObject(item, "ms", static_cast<double>(result.ms));
            } else {
                cJSON_AddNullToObject(item, "ms");
            }
            cJSON_AddItemToArray(list, item);
        }
        cJSON* notFound = cJSON_AddArrayToObject(document.get(), "notFound");
        for (const std::u16string& sn : missing) {
            cJSON_AddItemToArray(notFound, cJSON_CreateString(ToUtf8(sn).c_str()));
        }
        cJSON_AddNumberToObject(document.get(), "answered", answered);
        // The size is made a double before the subtraction, which keeps unsigned arithmetic out of
        // it.
        cJSON_AddNumberToObject(document.get(), "noAnswer",
                                static_cast<double>(results.size()) - answered);
        cJSON_AddNumberToObject(document.get(), "ignored", ignored);
        return document;
    }

    static std::string Text(const std::vector<RefreshResult>& results, int answered) {
        DeviceTable table({"Serial Number", "IP", "Result", "ms"});
        for (const RefreshResult& result : results) {
            // A silent device shows its own error when there is one, and a dash in place of a
            // time.
            table.AddRow({"#" + ToUtf8(result.device.sn), ToUtf8(result.device.ip),
                          result.answered        ? "answered"
                          : result.error.empty() ? "no answer"
                                                 : "no answer: " + result.error,
                          result.answered ? std::to_string(result.ms) : "-"});
        }
        return table.Text() + std::to_string(answered) + " of " + std::to_string(results.size()) +
               " devices answered\n";
    }

    DeviceChoice m_devices;
    int m_waitMs = 3000;
};

}  // namespace

std::unique_ptr<Command> MakeRefreshCommand() { return std::make_unique<RefreshCommand>(); }

}  // namespace zelvar::cli
