#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar {

// Where the value of a setting came from. The sources in force, strongest first: a command-line
// option, an environment variable, the user's settings file, the system's, the built-in default.
enum class SettingSource { Default, SystemFile, UserFile, Environment, Option };

struct SettingOrigin {
    SettingSource source = SettingSource::Default;
    std::string file;      // the settings file, for the two file sources
    int line = 0;          // its line, from 1
    std::string variable;  // the environment variable, for that source

    // "default", "option", "environment ZELVAR_X" or "FILE:LINE".
    std::string Text() const;
};

// The two settings files: the user's ($XDG_CONFIG_HOME/zelvar/zelvar.conf, ~/.config/zelvar/...
// where the variable is unset, empty or relative) and the system's (/etc/zelvar/zelvar.conf).
struct SettingsFiles {
    std::string user;
    std::string system;

    static SettingsFiles Default();
};

// One setting as `zelvar config` shows it: a secret's value is only "set" or "not set".
struct SettingView {
    std::string name;      // section.key of the settings file
    std::string variable;  // its environment variable
    std::string value;
    bool secret = false;
    SettingOrigin origin;
};

// What reading the settings found. An error is a value or a file that cannot be used: the
// programs then neither scan nor send power commands. A warning is a value that is legal but
// almost always a mistake. Each text names the file and line, or the environment variable, and
// never holds a secret's value.
struct SettingsProblems {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    // The files and the environment variables that hold the errors, each once, in the order found.
    std::vector<std::string> errorFiles;
    std::vector<std::string> errorVariables;

    bool HasErrors() const { return !errors.empty(); }
};

// Every setting of the window and of zelvar, with where each value came from. The defaults of key,
// IV and credentials are the values the device agents ship with. None of the secrets (key, IV,
// credentials) is ever logged, shown or stored. A plain value type: the one carrier of these
// values from the sources to the discovery worker and the power library's options.
struct Settings {
    std::string discoveryKey = "K7PX2MWQ9RTL4VHN";
    std::string discoveryIv = "Z3CJ8YFE5UGB1SDQ";
    uint16_t discoveryPort = 16888;
    std::string powerCredentialV1 = "5d2e8c41-7a9b-4f03-b6e2-19c4a8d0f357";
    std::string powerCredentialV2 = "e8a1f6c2-3b4d-4e95-8c07-6f2d91b5a4e8";
    // The folder of cache.db; empty keeps the working folder.
    std::string cacheFolder{};
    // Scan targets beyond the attached networks, each "A.B.C.D" or "A.B.C.D/N" (ParseScanTarget).
    std::vector<std::string> scanTargets{};
    // zelvar power's default --parallel.
    int parallel = 256;
    // zelvar scan's default --limit; 0 keeps the window's limit (10, or 999 in debug mode).
    int scanLimit = 0;
    // How long and how many entries the device history keeps; the writer prunes the rest.
    int historyDays = 365;
    int historyMax = 1000000;

    // Only the settings whose value did not come from the default have an entry.
    std::map<std::string, SettingOrigin, std::less<>> origins{};

    SettingOrigin Origin(std::string_view name) const;

    // Reads `value` as the setting `name` (section.key) and puts it in force with `origin`, over
    // whatever held before. False, with `error` saying why and nothing changed, for an unknown
    // name or a value the setting cannot take.
    bool Set(std::string_view name, std::string_view value, const SettingOrigin& origin,
             std::string& error);

    // zelvar scan's answer limit: the setting, else the window's (`windowLimit`).
    int ScanAnswerLimit(int windowLimit) const { return scanLimit > 0 ? scanLimit : windowLimit; }

    // Every setting, in the settings file's order; the scan limit as ScanAnswerLimit gives it.
    std::vector<SettingView> Describe(int windowLimit) const;

    // The defaults with the environment over them; a value the setting cannot take is skipped.
    static Settings FromEnvironment();
    // The defaults, then the system file, the user's file and the environment, each over the one
    // before. A file that is missing is skipped silently. Errors, naming the file and line or the
    // variable: a file that is not a regular file of at most kMaxFileBytes or cannot be read
    // (none of its values is taken), a line that is not "key = value" or "[section]", a value
    // continued onto an indented line, an unknown key, a value the setting cannot take (the
    // weaker source stays in force for that key). Warnings: permissions that let others change
    // the file or read a secret in it, and a key or IV in force whose length is not 16.
    static Settings Load(const SettingsFiles& files, SettingsProblems& problems);

    // A settings file larger than this is refused: it cannot be one written by hand.
    static constexpr std::size_t kMaxFileBytes = 64 * 1024;
    // The length the key and IV texts are meant to have (see protocol/MessageSeal.h).
    static constexpr std::size_t kKeyBytes = 16;
};

}  // namespace zelvar
