#include <CLI/CLI.hpp>

#include "cli/Commands.h"
#include "cli/DeviceJson.h"
#include "cli/DeviceTable.h"
#include "cli/Output.h"
#include "common/Log.h"
#include "discovery/DebugMode.h"

namespace zelvar::cli {

namespace {

// Where a setting came from, as a word scripts can match, and the file and line for the files.
const char* SourceName(SettingSource source) {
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
            "line, default); keys and credentials only as set or not set");
        command->footer(
            "Examples:\n"
            "  zelvar config\n"
            "  zelvar --json config");
        return command;
    }

    int Run(const CliOptions& options) override {
        const int windowLimit = DebugModeFromEnvironment() ? kDebugAnswerLimit : kNormalAnswerLimit;
        const std::vector<SettingView> views = options.settings.Describe(windowLimit);
        const SettingsFiles files = SettingsFiles::Default();
        if (options.json) {
            const JsonPtr document(cJSON_CreateObject());
            cJSON* list = cJSON_AddArrayToObject(document.get(), "settings");
            for (const SettingView& view : views) {
                cJSON* item = cJSON_CreateObject();
                cJSON_AddStringToObject(item, "name", view.name.c_str());
                cJSON_AddStringToObject(item, "value", view.value.c_str());
                cJSON_AddBoolToObject(item, "secret", view.secret);
                cJSON_AddStringToObject(item, "source", SourceName(view.origin.source));
                cJSON_AddStringToObject(item, "file", view.origin.file.c_str());
                cJSON_AddNumberToObject(item, "line", view.origin.line);
                cJSON_AddStringToObject(item, "variable", view.variable.c_str());
                cJSON_AddItemToArray(list, item);
            }
            cJSON_AddStringToObject(document.get(), "cache", options.cachePath.c_str());
            cJSON_AddStringToObject(document.get(), "userFile", files.user.c_str());
            cJSON_AddStringToObject(document.get(), "systemFile", files.system.c_str());
            WriteOut(PrintJson(document.get()));
            return kExitOk;
        }
        DeviceTable table({"Setting", "Value", "Source", "Variable"});
        for (const SettingView& view : views) {
            table.AddRow(
                {view.name, LogField(view.value), LogField(view.origin.Text()), view.variable});
        }
        WriteOut(table.Text() + "cache file: " + LogField(options.cachePath) +
                 "\nsettings files: " + LogField(files.user) + ", then " + LogField(files.system) +
                 "\n");
        return kExitOk;
    }
};

}  // namespace

std::unique_ptr<Command> MakeConfigCommand() { return std::make_unique<ConfigCommand>(); }

}  // namespace zelvar::cli
