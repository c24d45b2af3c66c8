// zelvar: the device cache of the Zelvar Utility Tool from the command line.
#include <fcntl.h>
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "cli/CacheLocation.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "common/Version.h"

using namespace zelvar::cli;

namespace {

// A closed stdin, stdout or stderr would hand its number to the next file opened, and output
// meant for the terminal would land in the cache or an export. /dev/null, opened read-only,
// takes the place: reads give nothing and writes fail, so a closed stdout is reported.
void FillClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            const int opened = open("/dev/null", O_RDONLY);
            if (opened >= 0 && opened != fd) {
                close(opened);
            }
        }
    }
}

// --json is known before parsing, so that even a usage error gives its JSON document.
bool AsksForJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            return false;
        }
        if (std::strcmp(argv[i], "--json") == 0) {
            return true;
        }
    }
    return false;
}

// The first word of the line that is neither an option nor an option's value, if any.
std::string FirstWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--cache" || word == "--cache-dir") {
            ++i;
        } else if (!word.starts_with("-")) {
            return word;
        }
    }
    return "";
}

// zelvar help [COMMAND]: the text --help prints, on stdout (in {"help":...} under --json).
int ShowHelp(const CLI::App& program,
             const std::vector<std::pair<std::unique_ptr<Command>, CLI::App*>>& commands,
             const std::string& topic, const std::string& names) {
    std::string text;
    if (topic.empty()) {
        // Not program.help(): that gives the help of the command parsed, which is help itself.
        text = program.get_formatter()->make_help(&program, program.get_name(),
                                                  CLI::AppFormatMode::Normal);
    } else {
        for (const auto& [command, parsed] : commands) {
            if (parsed->get_name() == topic) text = parsed->help(program.get_name());
        }
        if (topic == "help") text = program.get_subcommand("help")->help(program.get_name());
    }
    if (text.empty()) {
        return Fail(kExitBadInput, "unknown command " + Quoted(topic) + "; the commands are " +
                                       names + " (see zelvar --help)");
    }
    if (CurrentOutputMode().json) {
        zelvar::JsonPtr document(cJSON_CreateObject());
        cJSON_AddStringToObject(document.get(), "help", text.c_str());
        SetDocument(std::move(document));
    } else {
        WriteOut(text);
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    FillClosedStandardStreams();
    // A reader that went away (zelvar list | head -1) ends the run quietly by SIGPIPE, as with
    // ls, cat and grep, also when the parent left the signal ignored: pipelines expect that.
    std::signal(SIGPIPE, SIG_DFL);
    CLI::App program(
        "Lists, adds, tags, deletes, exports and imports the devices of the Zelvar Utility "
        "Tool's cache (cache.db), the file the window uses (both can run at the same time); "
        "scans for devices and sends them power commands.",
        "zelvar");
    program.set_version_flag("-V,--version", "zelvar " ZELVAR_DISPLAY_VERSION,
                             "Show the version and exit");
    CliOptions options;
    CacheLocation location;
    OutputMode mode;
    mode.json = AsksForJson(argc, argv);
    CLI::Option* file =
        program.add_option("--cache", location.file, "Device cache file (default: see below)")
            ->type_name("FILE");
    CLI::Option* dir =
        program
            .add_option(
                "--cache-dir", location.dir,
                "Keep the cache (cache.db) in DIR, made when missing, as the window's --cache-dir")
            ->type_name("DIR");
    CLI::Option* user = program.add_flag(
        "--user-cache-dir", location.userDir,
        "Use the window's user cache: cache.db in $XDG_DATA_HOME/zelvar (~/.local/share/zelvar)");
    file->excludes(dir)->excludes(user);
    dir->excludes(user);
    program.add_flag("--json", options.json, "Write one JSON document on stdout instead of text");
    program.add_flag("--quiet", mode.quiet,
                     "No messages, progress or warnings; data, JSON and errors still go out");
    program.require_subcommand(1);
    // Global options may also follow the command: zelvar list --json.
    program.fallthrough();
    program.footer(
        "Without a cache option the cache is $ZELVAR_CACHE when set, else cache.db in the\n"
        "folder of the cache.folder setting ($ZELVAR_CACHE_DIR or zelvar.conf), else in the\n"
        "current folder. Settings: $XDG_CONFIG_HOME/zelvar/zelvar.conf, then\n"
        "/etc/zelvar/zelvar.conf; 'zelvar config' shows them and where each came from.\n"
        "\n"
        "Exit status: 0 all done; 1 a device failed, a serial number was not found or a\n"
        "search found no device; 2 usage error, bad input or settings with errors (nothing\n"
        "changed); 3 the cache could not be read or written; 4 scan or refresh: no local\n"
        "address or socket could be set up; 5 stdout could not be written; 6 a scan read no\n"
        "answer; 7 scan --replace was cut by the answer limit and removed nothing. A pipe\n"
        "whose reader has gone (zelvar list | head -1) ends zelvar by SIGPIPE, silently:\n"
        "status 141 in the shell.\n"
        "\n"
        "Run 'zelvar COMMAND --help' or 'zelvar help COMMAND' for the options and examples of\n"
        "a command.");

    std::vector<std::pair<std::unique_ptr<Command>, CLI::App*>> commands;
    for (auto make :
         {MakeListCommand, MakeShowCommand, MakeAddCommand, MakeTagCommand, MakeDeleteCommand,
          MakeExportCommand, MakeImportCommand, MakeScanCommand, MakePowerCommand,
          MakeRefreshCommand, MakeHistoryCommand, MakeConfigCommand, MakeCompleteCommand}) {
        std::unique_ptr<Command> command = make();
        CLI::App* parsed = command->Register(program);
        parsed->fallthrough();
        commands.emplace_back(std::move(command), parsed);
    }
    std::string helpTopic;
    CLI::App* help = program.add_subcommand(
        "help", "Show the help of zelvar, or of COMMAND as 'zelvar COMMAND --help' does");
    help->add_option("COMMAND", helpTopic, "The command whose help to show");
    help->fallthrough();
    help->footer(
        "Examples:\n"
        "  zelvar help\n"
        "  zelvar help power");
    std::string names;
    for (const auto& [command, parsed] : commands) {
        if (parsed->get_group().empty()) continue;  // hidden
        names += (names.empty() ? "" : ", ") + parsed->get_name();
    }
    names += ", help";

    SetOutputMode(mode);
    try {
        program.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return program.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return program.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return program.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::string word = FirstWord(argc, argv);
        bool known = word == help->get_name();
        for (const auto& [command, parsed] : commands) {
            known = known || parsed->get_name() == word;
        }
        if (!word.empty() && !known) {
            return FinishOutput(Fail(kExitBadInput, "unknown command " + Quoted(word) +
                                                        "; the commands are " + names +
                                                        " (see zelvar --help)"));
        }
        if (word.empty()) {
            return FinishOutput(Fail(kExitBadInput, "no command given; the commands are " + names +
                                                        " (see zelvar --help)"));
        }
        // The command was recognised: its own help tells its arguments.
        return FinishOutput(
            Fail(kExitBadInput, std::string(e.what()) + " (see zelvar " + word + " --help)"));
    }
    mode.json = options.json;
    SetOutputMode(mode);
    // Help reads no settings and no cache.
    if (help->parsed()) {
        return FinishOutput(ShowHelp(program, commands, helpTopic, names));
    }
    Command* chosen = nullptr;
    for (auto& [command, parsed] : commands) {
        if (parsed->parsed()) chosen = command.get();
    }
    if (chosen == nullptr) {
        return FinishOutput(Fail(kExitBadInput, "no command given (see zelvar --help)"));
    }
    // Settings that cannot be used stop the run before it makes a folder, opens the cache or
    // sends anything.
    LoadSettings(options);
    // Only commands that write have history to sign: a user look-up (NSS, maybe a directory
    // server) would slow every list and every Tab.
    if (chosen->WritesCache()) {
        options.author = zelvar::HistoryAuthor::ThisProcess("zelvar", ZELVAR_DISPLAY_VERSION);
    }
    if (!chosen->ShowsSettings()) {
        if (const int code = TellSettingsProblems(options.settingsProblems); code != kExitOk) {
            return FinishOutput(code);
        }
    }
    std::string folder;
    const std::optional<std::string> cachePath = location.Resolve(folder);
    if (!cachePath) {
        return FinishOutput(
            Fail(kExitCacheFailed, "the cache folder " + Quoted(folder) + " could not be made"));
    }
    options.cachePath = *cachePath;
    // The cache named by an option or the environment beats the cache.folder setting; config
    // names which of them did.
    const char* cacheVariable = std::getenv(kCacheEnvironmentVariable);
    std::optional<zelvar::SettingOrigin> cacheNamedBy;
    if (!location.file.empty() || !location.dir.empty() || location.userDir) {
        cacheNamedBy.emplace().source = zelvar::SettingSource::Option;
    } else if (cacheVariable != nullptr && *cacheVariable != '\0') {
        cacheNamedBy.emplace().source = zelvar::SettingSource::Environment;
        cacheNamedBy->variable = kCacheEnvironmentVariable;
    }
    SettleCacheFile(options, cacheNamedBy);
    const int code = chosen->Run(options);
    // The one fold of a writing command, also after a failure or a refusal that came once the
    // command had reached the cache (its write may have made the file and its table). A log
    // that another program still reads stays for a later fold; nothing is lost.
    if (chosen->WritesCache() && options.CacheReached()) options.Cache().FoldLog();
    return FinishOutput(code);
}
