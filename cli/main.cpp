// zelvar: the device cache of the Zelvar Utility Tool from the command line.
#include <CLI/CLI.hpp>

#include <memory>
#include <vector>

#include "cli/Commands.h"
#include "cli/Output.h"
#include "common/Version.h"

using namespace zelvar::cli;

int main(int argc, char** argv) {
    CLI::App program(
        "Lists, adds, tags, deletes, exports and imports the devices of the Zelvar Utility "
        "Tool's cache (cache.db), the file the window uses (both can run at the same time); "
        "scans for devices and sends them power commands.",
        "zelvar");
    program.set_version_flag("--version", "zelvar v" ZELVAR_DISPLAY_VERSION,
                             "Show the version and exit");
    CliOptions options;
    CLI::Option* cache =
        program
            .add_option("--cache", options.cachePath,
                        "Device cache file (default: cache.db in the cache.folder setting, else "
                        "in the current folder)")
            ->capture_default_str();
    program.add_flag("--json", options.json, "Write one JSON document on stdout instead of text");
    program.require_subcommand(1);
    // Global options may also follow the command: zelvar list --json.
    program.fallthrough();
    program.footer(
        "Exit status: 0 all done; 1 a device failed or a serial number was not found;\n"
        "2 usage error or bad input (nothing changed); 3 the cache could not be read or\n"
        "written; 4 no local address or socket could be set up.\n"
        "\n"
        "Run 'zelvar COMMAND --help' for the options and examples of a command.");

    std::vector<std::pair<std::unique_ptr<Command>, CLI::App*>> commands;
    for (auto make : {MakeListCommand, MakeShowCommand, MakeAddCommand, MakeTagCommand,
                      MakeDeleteCommand, MakeExportCommand, MakeImportCommand, MakeScanCommand,
                      MakePowerCommand, MakeRefreshCommand, MakeConfigCommand}) {
        std::unique_ptr<Command> command = make();
        CLI::App* parsed = command->Register(program);
        parsed->fallthrough();
        commands.emplace_back(std::move(command), parsed);
    }

    try {
        program.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return program.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return program.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return program.exit(e);
    } catch (const CLI::ParseError& e) {
        return Fail(kExitBadInput, std::string(e.what()) + " (see zelvar --help)");
    }
    LoadSettings(options, cache->count() > 0);
    for (auto& [command, parsed] : commands) {
        if (parsed->parsed()) {
            return command->Run(options);
        }
    }
    return Fail(kExitBadInput, "no command given (see zelvar --help)");
}
