/*
 * Shows the settings in force with the origin of each, as a table or as one JSON document,
 * followed by the cache path, the settings files and the problems found. It reads what was already
 * loaded into the options and changes nothing. Both output forms end in Refused, which turns
 * settings errors into a failing exit code after everything has been shown.
 */
#include <CLI/CLI.hpp>

#include "cli/Commands.h"
#include "cli/DeviceJson.h"
#include "cli/DeviceTable.h"
#include "cli/Output.h"
#include "cli/TerminalText.h"
#include "common/Log.h"
#include "discovery/DebugMode.h"

namespace zelvar::cli {

namespace {

// Where a setting came from, as a word scripts can match, and the file and line for the files.
const char* SourceName(SettingSource source) {
    // The switch has no default label, so a compiler that checks enum switches can point out a new
    // source that lacks a word. The return after it serves values outside the enum.
    switch (source) {
        case SettingSource::Default:
            return "default";
        case SettingSource::SystemFile:
            return "system-file";
        case SettingSource::UserFile:
            return "user-file";
        case SettingSource::Environment:
            return "environment";
        case SettingSource::Option:
            return "option";
    }
    return "default";
}

class ConfigCommand : public Command {
public:
    CLI::App* Register(CLI::App& program) override {
        CLI::App* command = program.add_subcommand(
            "config",
            "Show every setting in force and where it came from (option, environment, file and "
            "line, default); keys and credentials only as set or not set; then the settings' "
            "warnings and errors (exit 2 when there are errors)");
        command->footer(
            "Examples:\n"
            "  zelvar config\n"
            "  zelvar --json config");
        return command;
    }

    // Without this, settings with errors would stop the command before Run, just when someone
    // needs to see them.
    bool ShowsSettings() const override { return true; }

    int Run(const CliOptions& options) override {
        // The answer limit of the window depends on its debug mode, which comes from the
        // environment and not from the settings, so it is worked out here and passed to Describe.
        const int windowLimit = DebugModeFromEnvironment() ? kDebugAnswerLimit : kNormalAnswerLimit;
        const std::vector<SettingView> views = options.settings.Describe(windowLimit);
        // Used only for the two paths shown below; the values come from options.settings.
        const SettingsFiles files = SettingsFiles::Default();
        const SettingsProblems& problems = options.settingsProblems;
        if (options.json) {
            JsonPtr document(cJSON_CreateObject());
            // The array belongs to the document from the start, so items can be added to it
            // without a separate release.
            cJSON* list = cJSON_AddArrayToObject(document.get(), "settings");
            for (const SettingView& view : views) {
                // Each item has no owner until it is added to the list at the end of the loop
                // body; an early exit in between would leak it.
                cJSON* item = cJSON_CreateObject();
                cJSON_AddStringToObject(item, "name", view.name.c_str());
                cJSON_AddStringToObject(item, "value", view.value.c_str());
                cJSON_AddBoolToObject(item, "secret", view.secret);
                cJSON_AddStringToObject(item, "source", SourceName(view.origin.source));
                // The text column's words: "environment ZELVAR_CACHE", "FILE:LINE", ...
                cJSON_AddStringToObject(item, "origin", view.origin.Text().c_str());
                // File and line are written for every setting, whatever its source, so a script
                // finds the same keys in each item.
                cJSON_AddStringToObject(item, "file", view.origin.file.c_str());
                cJSON_AddNumberToObject(item, "line", view.origin.line);
                cJSON_AddStringToObject(item, "variable", view.variable.c_str());
                cJSON_AddItemToArray(list, item);
            }
            cJSON_AddStringToObject(document.get(), "cache", options.cachePath.c_str());
            cJSON_AddStringToObject(document.get(), "userFile", files.user.c_str());
            cJSON_AddStringToObject(document.get(), "systemFile", files.system.c_str());
            AddTexts(document.get(), "warnings", problems.warnings);
            AddTexts(document.get(), "errors", problems.errors);
            // The document is moved away here, so every field must have been added before this.
            SetDocument(std::move(document));
            return Refused(problems);
        }
        DeviceTable table({"Setting", "Value", "Source", "Variable"});
        for (const SettingView& view : views) {
            // Values and origins can hold text from files or the environment, so they pass through
            // LogField before they reach the terminal; the setting and variable names are printed
            // unchanged.
            table.AddRow(
                {view.name, LogField(view.value), LogField(view.origin.Text()), view.variable});
        }
        std::string text = table.Text() + "cache file: " + LogField(options.cachePath) +
                           "\nsettings files: " + LogField(files.user) + ", then " +
                           LogField(files.system) + "\n";
        for (const std::string& warning : problems.warnings) {
            text += "warning: " + InertText(warning) + "\n";
        }
        for (const std::string& error : problems.errors)
            text += "error: " + InertText(error) + "\n";
        // Written before Refused, so the table and the problems are out before the failure is
        // told.
        WriteOut(text);
        return Refused(problems);
    }

private:
    // With no texts the array is still added, empty, so "warnings" and "errors" are present in
    // every document.
    static void AddTexts(cJSON* document, const char* name, const std::vector<std::string>& texts) {
        cJSON* list = cJSON_AddArrayToObject(document, name);
        for (const std::string& text : texts) {
            cJSON_AddItemToArray(list, cJSON_CreateString(text.c_str()));
        }
    }

    // The settings are shown with their errors; the run still says that they cannot be used.
    static int Refused(const SettingsProblems& problems) {
        // Warnings alone leave the exit code at kExitOk. With errors the message gives their
        // number: one reads "1 error", three read "3 errors".
        if (!problems.HasErrors()) return kExitOk;
        const std::size_t count = problems.errors.size();
        return Fail(kExitBadInput, "the settings have " + std::to_string(count) +
                                       (count == 1 ? " error" : " errors") +
                                       "; every other command refuses to run until they are "
                                       "fixed");
    }
};

}  // namespace

std::unique_ptr<Command> MakeConfigCommand() { return std::make_unique<ConfigCommand>(); }

}  // namespace zelvar::cli
