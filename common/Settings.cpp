#include "common/Settings.h"

#include <ini.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/ScanTarget.h"

namespace zelvar {

namespace {

// A settings file larger than this is not read: it cannot be one written by hand.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

bool ParseNumber(std::string_view text, int low, int high, int& value, std::string& error) {
    int parsed = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || failure != std::errc() || end != text.data() + text.size() ||
        parsed < low || parsed > high) {
        error = "'" + std::string(text) + "' is not a number from " + std::to_string(low) + " to " +
                std::to_string(high);
        return false;
    }
    value = parsed;
    return true;
}

// Targets are separated by commas or blanks.
std::vector<std::string> SplitTargets(std::string_view text) {
    std::vector<std::string> items;
    std::string item;
    for (const char c : text) {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!item.empty()) items.push_back(std::move(item));
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) items.push_back(std::move(item));
    return items;
}

bool ParseTargets(std::string_view text, std::vector<std::string>& targets, std::string& error) {
    std::vector<std::string> items = SplitTargets(text);
    uint64_t total = 0;
    for (const std::string& item : items) {
        const std::optional<ScanTarget> target = ParseScanTarget(item, error);
        if (!target) return false;
        total += target->count;
    }
    if (total > kMaxTargetAddresses) {
        error = "the targets hold " + std::to_string(total) + " addresses; at most " +
                std::to_string(kMaxTargetAddresses) + " are scanned";
        return false;
    }
    targets = std::move(items);
    return true;
}

std::string JoinTargets(const std::vector<std::string>& targets) {
    std::string text;
    for (const std::string& target : targets) {
        if (!text.empty()) text += ", ";
        text += target;
    }
    return text;
}

struct Definition {
    const char* name;
    const char* variable;
    bool secret;
    bool (*set)(Settings& settings, std::string_view value, std::string& error);
    std::string (*get)(const Settings& settings, int windowLimit);
};

const Definition kDefinitions[] = {
    {"discovery.key", "ZELVAR_DISCOVERY_KEY", true,
     [](Settings& s, std::string_view v, std::string&) {
         s.discoveryKey = v;
         return true;
     },
     [](const Settings& s, int) { return s.discoveryKey; }},
    {"discovery.iv", "ZELVAR_DISCOVERY_IV", true,
     [](Settings& s, std::string_view v, std::string&) {
         s.discoveryIv = v;
         return true;
     },
     [](const Settings& s, int) { return s.discoveryIv; }},
    {"discovery.port", "ZELVAR_DISCOVERY_PORT", false,
     [](Settings& s, std::string_view v, std::string& error) {
         int port = 0;
         if (!ParseNumber(v, 1, 65535, port, error)) return false;
         s.discoveryPort = static_cast<uint16_t>(port);
         return true;
     },
     [](const Settings& s, int) { return std::to_string(s.discoveryPort); }},
    {"discovery.targets", "ZELVAR_SCAN_TARGETS", false,
     [](Settings& s, std::string_view v, std::string& error) {
         return ParseTargets(v, s.scanTargets, error);
     },
     [](const Settings& s, int) { return JoinTargets(s.scanTargets); }},
    {"power.credential-v1", "ZELVAR_POWER_CREDENTIAL_V1", true,
     [](Settings& s, std::string_view v, std::string&) {
         s.powerCredentialV1 = v;
         return true;
     },
     [](const Settings& s, int) { return s.powerCredentialV1; }},
    {"power.credential-v2", "ZELVAR_POWER_CREDENTIAL_V2", true,
     [](Settings& s, std::string_view v, std::string&) {
         s.powerCredentialV2 = v;
         return true;
     },
     [](const Settings& s, int) { return s.powerCredentialV2; }},
    {"cache.folder", "ZELVAR_CACHE_DIR", false,
     [](Settings& s, std::string_view v, std::string& error) {
         if (v.empty() || v.front() != '/') {
             error = "'" + std::string(v) + "' is not an absolute folder";
             return false;
         }
         s.cacheFolder = v;
         return true;
     },
     [](const Settings& s, int) { return s.cacheFolder; }},
    {"zelvar.parallel", "ZELVAR_PARALLEL", false,
     [](Settings& s, std::string_view v, std::string& error) {
         return ParseNumber(v, 1, 100000, s.parallel, error);
     },
     [](const Settings& s, int) { return std::to_string(s.parallel); }},
    {"zelvar.limit", "ZELVAR_SCAN_LIMIT", false,
     [](Settings& s, std::string_view v, std::string& error) {
         return ParseNumber(v, 1, 100000, s.scanLimit, error);
     },
     [](const Settings& s, int limit) { return std::to_string(s.ScanAnswerLimit(limit)); }},
};

const Definition* FindDefinition(std::string_view name) {
    for (const Definition& definition : kDefinitions) {
        if (name == definition.name) return &definition;
    }
    return nullptr;
}

bool IsSecret(std::string_view name) {
    const Definition* definition = FindDefinition(name);
    return definition != nullptr && definition->secret;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string_view Trim(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Feeds inih one line at a time, so that every handler call knows its line, and keeps the lines
// inih would misread from it: over-long ones (it would cut them and read the rest as a line of
// its own) and ones that are neither a section, a key, a continuation nor a comment.
struct LineReader {
    std::string_view rest;
    int line = 0;
    bool afterKey = false;
    std::vector<int> longLines;
    std::vector<int> badLines;

    static char* Read(char* buffer, int size, void* stream) {
        auto& self = *static_cast<LineReader*>(stream);
        if (self.rest.empty()) return nullptr;
        const std::size_t end = self.rest.find('\n');
        std::string_view text = self.rest.substr(0, end);
        self.rest = end == std::string_view::npos ? std::string_view() : self.rest.substr(end + 1);
        ++self.line;
        if (self.line == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        if (text.size() + 2 > static_cast<std::size_t>(size)) {
            self.longLines.push_back(self.line);
            text = {};
        } else if (!self.Acceptable(text)) {
            self.badLines.push_back(self.line);
            text = {};
        }
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = '\n';
        buffer[text.size() + 1] = '\0';
        return buffer;
    }

    bool Acceptable(std::string_view text) {
        const std::string_view trimmed = Trim(text);
        if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return true;
        if (trimmed.front() == '[') {
            afterKey = false;
            return trimmed.find(']') != std::string_view::npos;
        }
        // inih reads an indented line after a key as more of that key's value.
        if (afterKey && (text.front() == ' ' || text.front() == '\t')) return true;
        const std::size_t separator = trimmed.find_first_of("=:");
        if (separator == std::string_view::npos || separator == 0) return false;
        afterKey = true;
        return true;
    }
};

class FileReader {
public:
    FileReader(Settings& settings, std::vector<std::string>& messages, std::string path,
               SettingSource source)
        : m_settings(settings), m_messages(messages), m_path(std::move(path)), m_source(source) {}

    void Read() {
        std::string text;
        if (!Load(text)) return;
        LineReader reader;
        reader.rest = text;
        m_reader = &reader;
        ini_parse_stream(&LineReader::Read, &reader, &FileReader::Handle, this);
        for (const int line : reader.longLines) {
            Problem(line, "longer than " + std::to_string(INI_MAX_LINE - 2) +
                              " characters; split a long target list over several lines");
        }
        for (const int line : reader.badLines) {
            Problem(line, "not a '[section]' or 'key = value' line");
        }
        if (m_targetsLine > 0 && m_targetsGood) {
            std::string error;
            if (!m_settings.Set("discovery.targets", m_targets, Origin(m_targetsLine), error)) {
                Problem(m_targetsLine, "discovery.targets: " + error);
            }
        }
        std::stable_sort(m_problems.begin(), m_problems.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [line, text] : m_problems) m_messages.push_back(std::move(text));
        CheckPermissions();
    }

private:
    bool Load(std::string& text) {
        struct stat status {};
        if (stat(m_path.c_str(), &status) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) Unreadable(std::strerror(errno));
            return false;
        }
        if (S_ISDIR(status.st_mode)) {
            Unreadable(std::strerror(EISDIR));
            return false;
        }
        if (static_cast<std::size_t>(status.st_size) > kMaxFileBytes) {
            Unreadable("larger than " + std::to_string(kMaxFileBytes) + " bytes");
            return false;
        }
        std::ifstream file(m_path, std::ios::binary);
        if (!file) {
            Unreadable(std::strerror(errno));
            return false;
        }
        std::ostringstream content;
        content << file.rdbuf();
        if (file.bad()) {
            Unreadable(std::strerror(errno));
            return false;
        }
        m_status = status;
        text = content.str();
        return true;
    }

    static int Handle(void* user, const char* section, const char* name, const char* value) {
        static_cast<FileReader*>(user)->Take(Lower(section) + "." + Lower(name), value);
        return 1;
    }

    void Take(const std::string& name, std::string_view value) {
        const int line = m_reader->line;
        if (IsSecret(name)) m_holdsSecret = true;
        std::string error;
        if (name == "discovery.targets") {
            // Several lines add up; one bad target leaves the file's whole list out.
            std::vector<std::string> unused;
            if (!ParseTargets(value, unused, error)) {
                Problem(line, name + ": " + error);
                m_targetsGood = false;
            }
            if (m_targetsLine == 0) m_targetsLine = line;
            m_targets += ",";
            m_targets += value;
            return;
        }
        if (FindDefinition(name) == nullptr) {
            Problem(line, "unknown setting '" + name + "'");
            return;
        }
        if (!m_settings.Set(name, value, Origin(line), error)) {
            Problem(line, name + ": " + error);
        }
    }

    void CheckPermissions() {
        if ((m_status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            m_messages.push_back("warning: " + m_path +
                                 " is writable by others than its owner (chmod go-w)");
        }
        // The system file has to be readable by everyone who runs the programs.
        if (m_source == SettingSource::UserFile && m_holdsSecret &&
            (m_status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
            m_messages.push_back("warning: " + m_path +
                                 " holds a key or credential and is readable by group or others "
                                 "(chmod 600)");
        }
        const std::size_t slash = m_path.rfind('/');
        const std::string folder =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : m_path.substr(0, slash));
        struct stat status {};
        if (stat(folder.c_str(), &status) == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
            (status.st_mode & S_ISVTX) == 0) {
            m_messages.push_back("warning: " + m_path + " is in a folder writable by others (" +
                                 folder + ")");
        }
    }

    SettingOrigin Origin(int line) const {
        SettingOrigin origin;
        origin.source = m_source;
        origin.file = m_path;
        origin.line = line;
        return origin;
    }

    void Problem(int line, const std::string& what) {
        m_problems.emplace_back(line, m_path + ":" + std::to_string(line) + ": " + what);
    }

    void Unreadable(const std::string& why) {
        m_messages.push_back("cannot read " + m_path + ": " + why + "; its settings are not used");
    }

    Settings& m_settings;
    std::vector<std::string>& m_messages;
    const std::string m_path;
    const SettingSource m_source;
    LineReader* m_reader = nullptr;
    struct stat m_status {};
    bool m_holdsSecret = false;
    std::vector<std::pair<int, std::string>> m_problems;  // by line, told once the file is read
    std::string m_targets;
    int m_targetsLine = 0;
    bool m_targetsGood = true;
};

void ReadEnvironment(Settings& settings, std::vector<std::string>* messages) {
    for (const Definition& definition : kDefinitions) {
        const char* value = std::getenv(definition.variable);
        if (value == nullptr) continue;
        SettingOrigin origin;
        origin.source = SettingSource::Environment;
        origin.variable = definition.variable;
        std::string error;
        if (!settings.Set(definition.name, value, origin, error) && messages != nullptr) {
            messages->push_back(std::string(definition.variable) + ": " + error +
                                "; it is not used");
        }
    }
}

}  // namespace

std::string SettingOrigin::Text() const {
    switch (source) {
        case SettingSource::Default:
            return "default";
        case SettingSource::Option:
            return "option";
        case SettingSource::Environment:
            return "environment " + variable;
        case SettingSource::UserFile:
        case SettingSource::SystemFile:
            return file + ":" + std::to_string(line);
    }
    return "default";
}

SettingsFiles SettingsFiles::Default() {
    SettingsFiles files;
    files.system = "/etc/zelvar/zelvar.conf";
    // The XDG rules ignore a relative value.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        files.user = std::string(config) + "/zelvar/zelvar.conf";
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        files.user = std::string(home) + "/.config/zelvar/zelvar.conf";
    }
    return files;
}

SettingOrigin Settings::Origin(std::string_view name) const {
    const auto found = origins.find(name);
    return found == origins.end() ? SettingOrigin{} : found->second;
}

bool Settings::Set(std::string_view name, std::string_view value, const SettingOrigin& origin,
                   std::string& error) {
    const Definition* definition = FindDefinition(name);
    if (definition == nullptr) {
        error = "unknown setting '" + std::string(name) + "'";
        return false;
    }
    if (!definition->set(*this, value, error)) return false;
    origins.insert_or_assign(std::string(name), origin);
    return true;
}

std::vector<SettingView> Settings::Describe(int windowLimit) const {
    std::vector<SettingView> views;
    for (const Definition& definition : kDefinitions) {
        SettingView view;
        view.name = definition.name;
        view.variable = definition.variable;
        view.secret = definition.secret;
        view.origin = Origin(definition.name);
        const std::string value = definition.get(*this, windowLimit);
        view.value = definition.secret ? (value.empty() ? "not set" : "set") : value;
        views.push_back(std::move(view));
    }
    return views;
}

Settings Settings::FromEnvironment() {
    Settings settings;
    ReadEnvironment(settings, nullptr);
    return settings;
}

Settings Settings::Load(const SettingsFiles& files, std::vector<std::string>& messages) {
    Settings settings;
    if (!files.system.empty()) {
        FileReader(settings, messages, files.system, SettingSource::SystemFile).Read();
    }
    if (!files.user.empty()) {
        FileReader(settings, messages, files.user, SettingSource::UserFile).Read();
    }
    ReadEnvironment(settings, &messages);
    return settings;
}

}  // namespace zelvar
