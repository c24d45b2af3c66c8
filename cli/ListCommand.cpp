/*
 * Lists cached devices, filtered by the search text, either as JSON or as a table. Both paths read
 * the cache through ForEach with a callback per device. JSON is sent out in chunks while the read
 * goes on, whereas the table is built only after the read has succeeded.
 */
#include <CLI/CLI.hpp>

#include "cli/Commands.h"
#include "cli/DeviceJson.h"
#include "cli/DeviceTable.h"
#include "cli/Output.h"
#include "common/Utf.h"

namespace zelvar::cli {

namespace {

class ListCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand(
            "list", "Show the cached devices, or those whose serial number or tags contain TEXT");
        command->add_option("TEXT", m_text,
                            "Search text, as in the window's search box (case-sensitive)");
        command->footer(
            "Examples:\n"
            "  zelvar list\n"
            "  zelvar list rack3\n"
            "  zelvar --json list SN00");
        return command;
    }

    int Run(const CliOptions& options) override {
        const std::u16string search = FromUtf8(m_text);
        if (options.json) {
            // Device by device, so that memory does not grow with the cache.
            std::string text = "{\"devices\":[";
            // Outlives every flush, so the separating comma is still right when a new chunk starts
            // with an empty buffer.
            bool first = true;
            const CacheResult read = options.Cache().ForEach(search, [&](const DeviceInfo& device) {
                text += first ? "" : ",";
                first = false;
                AppendDeviceJson(text, device);
                // Checked after a whole device is appended, so a chunk can exceed kFlushSize
                // (65536 bytes) by part of one device.
                if (text.size() >= kFlushSize) {
                    WriteOut(text);
                    text.clear();
                }
                return true;
            });
            // A read that fails before the first flush leaves stdout untouched, so in JSON mode
            // FinishOutput can still print its own error document.
            if (!read) {
                return CacheFailed(options.cachePath, "read", read);
            }
            // Closes the array and the object; with no matching device the output is
            // {"devices":[]}.
            WriteOut(text + "]}\n");
            return kExitOk;
        }
        // The table's columns are as wide as their widest cell: it needs every row first.
        DeviceMap devices;
        const CacheResult read = options.Cache().ForEach(search, [&](const DeviceInfo& device) {
            devices.Assign(device);
            return true;
        });
        if (!read) {
            return CacheFailed(options.cachePath, "read", read);
        }
        WriteOut(DeviceTable::DeviceList(devices, TableCellLimit()));
        return kExitOk;
    }

private:
    std::string m_text;
};

}  // namespace

std::unique_ptr<Command> MakeListCommand() { return std::make_unique<ListCommand>(); }

}  // namespace zelvar::cli
