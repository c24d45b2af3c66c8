/*
 * Prints the cache's history as a table, CSV or JSON. Register ties the options to members, so
 * parsing has to come before Run, which turns them into a HistoryFilter and hands ReadHistory a
 * callback for the entries. CSV and JSON are built in one string that is written out whenever it
 * reaches kFlushSize, while the table is collected whole and printed at the end. A bad time ends
 * the command before the cache is read, and a failed read is reported through CacheFailed.
 */
#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/DeviceCsv.h"
#include "cli/DeviceTable.h"
#include "cli/FormulaGuard.h"
#include "cli/HistoryTime.h"
#include "cli/Output.h"
#include "common/LocalTime.h"
#include "common/Utf.h"
#include "devices/DeviceHistory.h"

namespace zelvar::cli {

namespace {

// The columns follow AppendCsvRow: the time, the nine texts, the duration, the detail. A change to
// one needs the same change in the other.
constexpr std::string_view kHistoryCsvHeader =
    "time,user,host,program,version,action,serial,ip,outcome,reason,ms,detail";

// The actions zelvar history --action takes: every one the programs write.
const std::vector<std::string> kActions = {
    HistoryAction::kScan,        HistoryAction::kScanAdded, HistoryAction::kScanChanged,
    HistoryAction::kScanRemoved, HistoryAction::kPowerOff,  HistoryAction::kPowerReset,
    HistoryAction::kPowerSwitch, HistoryAction::kAdd,       HistoryAction::kTag,
    HistoryAction::kDelete,      HistoryAction::kImport,    HistoryAction::kRefresh};

// Anyone who can write the file can write entries: bytes that are not UTF-8 are replaced before
// they reach JSON or CSV (the table shows them as \xNN).
std::string Utf8Of(const std::string& text) { return IsUtf8(text) ? text : ToUtf8(FromUtf8(text)); }

std::string TimeText(int64_t timeMs) {
    // Division rounds toward zero, so times before 1970 need one second less to round down: -1500
    // gives -1 with remainder -500 and becomes -2, while 1500 gives 1.
    int64_t seconds = timeMs / 1000;
    if (timeMs % 1000 < 0) --seconds;
    return FormatLocalTimeWithOffset(seconds);
}

// Empty for an entry without a duration, which keeps it apart from one that took 0 ms.
std::string Duration(const HistoryEntry& entry) {
    return entry.durationMs ? std::to_string(*entry.durationMs) : std::string();
}

void AppendJson(std::string& out, const HistoryEntry& entry) {
    JsonPtr object(cJSON_CreateObject());
    cJSON* o = object.get();
    cJSON_AddStringToObject(o, "time", TimeText(entry.timeMs).c_str());
    cJSON_AddStringToObject(o, "user", Utf8Of(entry.user).c_str());
    cJSON_AddStringToObject(o, "host", Utf8Of(entry.host).c_str());
    cJSON_AddStringToObject(o, "program", Utf8Of(entry.program).c_str());
    cJSON_AddStringToObject(o, "version", Utf8Of(entry.version).c_str());
    cJSON_AddStringToObject(o, "action", Utf8Of(entry.action).c_str());
    cJSON_AddStringToObject(o, "sn", Utf8Of(entry.sn).c_str());
    cJSON_AddStringToObject(o, "ip", Utf8Of(entry.ip).c_str());
    cJSON_AddStringToObject(o, "outcome", Utf8Of(entry.outcome).c_str());
    cJSON_AddStringToObject(o, "reason", Utf8Of(entry.reason).c_str());
    if (entry.durationMs) {
        cJSON_AddNumberToObject(o, "ms", static_cast<double>(*entry.durationMs));
    } else {
        cJSON_AddNullToObject(o, "ms");
    }
    cJSON_AddStringToObject(o, "detail", Utf8Of(entry.detail).c_str());
    // cJSON allocates this string apart from the tree that object owns, so it is freed on its own.
    char* printed = cJSON_PrintUnformatted(o);
    if (printed != nullptr) out += printed;
    cJSON_free(printed);
}

void AppendCsvRow(std::string& out, const HistoryEntry& entry) {
    const std::string* texts[] = {&entry.user,    &entry.host,    &entry.program,
                                  &entry.version, &entry.action,  &entry.sn,
                                  &entry.ip,      &entry.outcome, &entry.reason};
    out += TimeText(entry.timeMs);
    for (const std::string* text : texts) {
        out.push_back(',');
        // Each of these texts may begin with a formula character, so each is guarded; the time and
        // the duration are appended bare.
        AppendCsvField(out, GuardFormula(FromUtf8(*text)));
    }
    out.push_back(',');
    out += Duration(entry);
    out.push_back(',');
    AppendCsvField(out, GuardFormula(FromUtf8(entry.detail)));
    out += "\r\n";
}

class HistoryCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand(
            "history",
            "Show the history of the cache: who did what to which device, when, and with what "
            "outcome, newest first");
        command->add_option("--since", m_since, "Entries at or after TIME")->type_name("TIME");
        command->add_option("--until", m_until, "Entries before TIME")->type_name("TIME");
        command->add_option("--serial", m_serial, "Entries of this serial number")->type_name("SN");
        command->add_option("--action", m_action, "Entries of this action")
            ->type_name("ACTION")
            ->check(CLI::IsMember(kActions));
        command->add_option("--user", m_user, "Entries written by this user name")
            ->type_name("USER");
        // A negative N is turned down while parsing, so Run does not get one from the command
        // line.
        command
            ->add_option("--limit", m_limit,
                         "At most N entries, the newest (default 1000; 0 shows every entry)")
            ->type_name("N")
            ->check(CLI::Range(int64_t{0}, INT64_MAX));
        command->add_flag("--csv", m_csv,
                          "Write CSV (with export's guard against spreadsheet formulas)");
        // The actions are spelled out by hand here; a new one in kActions has to be added too.
        command->footer(
            "TIME: YYYY-MM-DD HH:MM:SS+HH:MM (as shown), YYYY-MM-DD HH:MM:SS or YYYY-MM-DD\n"
            "(local time).\n"
            "ACTION: scan, scan-added, scan-changed, scan-removed, power-off, power-reset,\n"
            "power-switch, add, tag, delete, import, refresh.\n"
            "A history, not an audit: whoever can write the cache can write its entries.\n"
            "The history.days (365) and history.max (1000000) settings bound it.\n"
            "\n"
            "Examples:\n"
            "  zelvar history --serial SN0042\n"
            "  zelvar history --since 2026-05-01 --action power-off\n"
            "  zelvar history --limit 0 --csv > history.csv");
        return command;
    }

    int Run(const CliOptions& options) override {
        HistoryFilter filter;
        // Each round ties an option's text to the bound it fills, with the option's name for the
        // message; the pointers let one loop body write both bounds of filter.
        for (auto [text, bound, name] : {std::tuple{&m_since, &filter.sinceMs, "--since"},
                                         std::tuple{&m_until, &filter.untilMs, "--until"}}) {
            if (text->empty()) continue;
            *bound = ParseHistoryTime(*text);
            if (!*bound) {
                return Fail(kExitBadInput,
                            std::string(name) + " " + Quoted(*text) +
                                " is not a time: YYYY-MM-DD HH:MM:SS+HH:MM, YYYY-MM-DD "
                                "HH:MM:SS or YYYY-MM-DD (see zelvar history --help)");
            }
        }
        // Only a given option narrows the filter. An empty --user counts as not given and does not
        // select entries with an empty name.
        if (!m_serial.empty()) filter.sn = m_serial;
        if (!m_action.empty()) filter.action = m_action;
        if (!m_user.empty()) filter.user = m_user;
        filter.limit = m_limit;

        // --csv wins when JSON is asked for as well: the choices below look at m_csv first.
        if (options.json || m_csv) {
            std::string text =
                m_csv ? std::string(kHistoryCsvHeader) + "\r\n" : std::string("{\"history\":[");
            bool first = true;
            const CacheResult read =
                ReadHistory(options.cachePath, filter, [&](const HistoryEntry& entry) {
                    if (m_csv) {
                        AppendCsvRow(text, entry);
                    } else {
                        // A flag decides on the comma because text is emptied at every flush, so
                        // its length does not tell whether an entry came before.
                        text += first ? "" : ",";
                        AppendJson(text, entry);
                    }
                    first = false;
                    // Keeps the string small however many entries --limit 0 brings.
                    if (text.size() >= kFlushSize) {
                        WriteOut(text);
                        text.clear();
                    }
                    return true;
                });
            if (!read) return CacheFailed(options.cachePath, "read", read);
            // JSON gets its closing brackets only once the whole read has succeeded, so output cut
            // short by a failure does not pass as a complete document. With no entries this gives
            // {"history":[]}, or the CSV header alone.
            WriteOut(m_csv ? text : text + "]}\n");
            return kExitOk;
        }
        DeviceTable table({"Time", "User", "Host", "Program", "Action", "Serial Number", "IP",
                           "Outcome", "Reason", "ms", "Detail"},
                          TableCellLimit());
        const CacheResult read =
            ReadHistory(options.cachePath, filter, [&](const HistoryEntry& entry) {
                // The cells follow the order of the column titles above. Program and version share
                // one: "tool" with "1.4" shows as "tool 1.4", and without a version no blank
                // trails.
                table.AddRow({TimeText(entry.timeMs), entry.user, entry.host,
                              entry.program + (entry.version.empty() ? "" : " " + entry.version),
                              entry.action, entry.sn, entry.ip, entry.outcome, entry.reason,
                              Duration(entry), entry.detail});
                return true;
            });
        if (!read) return CacheFailed(options.cachePath, "read", read);
        WriteOut(table.Text());
        return kExitOk;
    }

private:
    std::string m_since;
    std::string m_until;
    std::string m_serial;
    std::string m_action;
    std::string m_user;
    int64_t m_limit = 1000;
    bool m_csv = false;
};

}  // namespace

std::unique_ptr<Command> MakeHistoryCommand() { return std::make_unique<HistoryCommand>(); }

}  // namespace zelvar::cli
