/*
 * Looks up one device in the cache by its exact serial number and prints its fields, as a JSON
 * document with --json and as text otherwise. CLI11 fills m_serial during parsing through the
 * reference that Register binds, so Run must come after parsing and the command object must
 * outlive it.
 */
#include <CLI/CLI.hpp>

#include <optional>

#include "cli/Commands.h"
#include "cli/DeviceJson.h"
#include "cli/DeviceTable.h"
#include "cli/Output.h"
#include "common/Utf.h"

namespace zelvar::cli {

namespace {

class ShowCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand("show", "Show every field of one device");
        command->add_option("SERIAL", m_serial, "Serial number (exact)")->required();
        command->footer(
            "Examples:\n"
            "  zelvar show SN0042\n"
            "  zelvar --json show SN0042");
        return command;
    }

    int Run(const CliOptions& options) override {
        const std::u16string sn = FromUtf8(m_serial);
        std::optional<DeviceInfo> device;
        if (const CacheResult read = options.Cache().Find(sn, device); !read) {
            return CacheFailed(options.cachePath, "read", read);
        }
        // The read itself worked, but no row has this serial; a cache failure has already returned
        // above with its own message.
        if (!device) {
            return Fail(kExitSomeFailed, "no device with serial number " + Quoted(sn));
        }
        if (options.json) {
            SetDocument(JsonPtr(DeviceToJson(*device)));
        } else {
            WriteOut(DeviceTable::DeviceDetails(*device));
        }
        return kExitOk;
    }

private:
    std::string m_serial;
};

}  // namespace

std::unique_ptr<Command> MakeShowCommand() { return std::make_unique<ShowCommand>(); }

}  // namespace zelvar::cli
