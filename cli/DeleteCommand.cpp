/*
 * Adds the `delete` subcommand, which removes the named devices from the cache and reports each
 * serial number as deleted or not found. Run goes from the arguments to a list without duplicates,
 * then to one RemoveBatch call that fills `removed`; what is left over counts as missing. The
 * history entries, the output and the exit code follow from these lists.
 */
#include <CLI/CLI.hpp>

#include <algorithm>

#include "cli/Commands.h"
#include "cli/DeviceJson.h"
#include "cli/Output.h"
#include "cli/TerminalText.h"
#include "common/TextFormat.h"
#include "common/Utf.h"
#include "res/StringTable.h"

namespace zelvar::cli {

namespace {

class DeleteCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command =
            program.add_subcommand("delete", "Delete devices from the cache, in one transaction");
        command->add_option("SERIAL", m_serials, "Serial numbers (exact)")->required();
        command->footer(
            "Examples:\n"
            "  zelvar delete SN0042\n"
            "  zelvar delete SN0042 SN0043 SN0044");
        return command;
    }

    bool WritesCache() const override { return true; }

    int Run(const CliOptions& options) override {
        std::vector<std::u16string> sns;
        for (const std::string& serial : m_serials) {
            const std::u16string sn = FromUtf8(serial);
            // The order of first mention is kept. Without this check an unknown serial given twice
            // would be reported missing twice.
            if (std::find(sns.begin(), sns.end(), sn) == sns.end()) {
                sns.push_back(sn);
            }
        }
        std::vector<std::u16string> removed;
        DeviceCache cache = options.Cache();
        // The maker holds `removed` by reference and reads it when called, so the entries are
        // right only once the batch has filled the list. Being declared before `cache`, `removed`
        // also outlives it.
        cache.SetHistoryMaker([&] {
            std::vector<HistoryEntry> entries;
            for (const std::u16string& sn : removed) {
                HistoryEntry& entry = entries.emplace_back(options.Entry(HistoryAction::kDelete));
                entry.sn = ToUtf8(sn);
                entry.outcome = "ok";
            }
            return entries;
        });
        if (const CacheResult written = cache.RemoveBatch(sns, removed); !written) {
            return CacheFailed(options.cachePath, "written", written);
        }
        std::vector<std::u16string> missing;
        for (const std::u16string& sn : sns) {
            if (std::find(removed.begin(), removed.end(), sn) == removed.end()) {
                missing.push_back(sn);
            }
        }
        if (options.json) {
            JsonPtr document(cJSON_CreateObject());
            cJSON_AddItemToObject(document.get(), "deleted",
                                  SerialsToJson(removed.data(), removed.data() + removed.size()));
            cJSON_AddItemToObject(document.get(), "notFound",
                                  SerialsToJson(missing.data(), missing.data() + missing.size()));
            SetDocument(std::move(document));
        } else {
            for (const std::u16string& sn : removed) {
                Say(InertText(FormatText(LoadResString(IDS_DEVICE_DELETED), {sn})) + '\n');
            }
        }
        // These go out in JSON mode too. With SN1 and SN2 asked for and only SN1 in the cache, SN1
        // is deleted, SN2 is reported here and the exit code is kExitSomeFailed.
        for (const std::u16string& sn : missing) {
            Fail(kExitSomeFailed, "no device with serial number " + Quoted(sn));
        }
        return missing.empty() ? kExitOk : kExitSomeFailed;
    }

private:
    std::vector<std::string> m_serials;
};

}  // namespace

std::unique_ptr<Command> MakeDeleteCommand() { return std::make_unique<DeleteCommand>(); }

}  // namespace zelvar::cli
