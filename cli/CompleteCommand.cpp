#include <CLI/CLI.hpp>

#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/SerialCompletion.h"

namespace zelvar::cli {

namespace {

// What the bash completion asks for when Tab is pressed after a command that takes a serial
// number: one candidate a line. Not for people, so not in the help.
class CompleteCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command =
            program.add_subcommand("complete-serial", "Serial numbers that start with PREFIX");
        command->group("");
        command->add_option("PREFIX", m_prefix, "The start of the serial number");
        return command;
    }

    int Run(const CliOptions& options) override {
        // A lock that the window or an import holds must not freeze the shell: a Tab that finds
        // the cache busy for longer offers nothing.
        constexpr std::chrono::milliseconds kBusyTimeout(50);
        // More than a screen of candidates helps no one; past this the shell gets the parting
        // places instead (see CompleteSerials).
        constexpr std::size_t kLimit = 200;
        std::string lines;
        for (const std::string& serial :
             CompleteSerials(options.cachePath, m_prefix, kLimit, kBusyTimeout)) {
            lines += serial;
            lines += '\n';
        }
        WriteOut(lines);
        return kExitOk;
    }

private:
    std::string m_prefix;
};

}  // namespace

std::unique_ptr<Command> MakeCompleteCommand() { return std::make_unique<CompleteCommand>(); }

}  // namespace zelvar::cli
