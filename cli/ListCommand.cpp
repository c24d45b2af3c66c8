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
        DeviceMap devices;
        if (!options.Cache().LoadChecked(devices)) {
            return CacheFailed(options.cachePath, "read");
        }
        if (!m_text.empty()) {
            devices = SearchFilter(devices, FromUtf8(m_text));
        }
        const DeviceMap& shown = devices;
        WriteOut(options.json ? DevicesJsonText(shown)
                              : DeviceTable::DeviceList(shown, TableCellLimit()));
        return kExitOk;
    }

private:
    std::string m_text;
};

}  // namespace

std::unique_ptr<Command> MakeListCommand() { return std::make_unique<ListCommand>(); }

}  // namespace zelvar::cli
