/*
 * Builds the settings in layers: built-in values, the system file, the user file, then environment
 * variables, each layer replacing what an earlier one set. Every value goes through Settings::Set,
 * which finds its row in kDefinitions, lets that row check and store it, and records where it came
 * from. A file is loaded whole; LineReader hands it to inih line by line, and inih calls back into
 * FileReader::Take. Problems are collected as texts, so one run can report many of them, and a
 * refused value leaves the earlier one in force.
 */
#include "common/Settings.h"

#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/ScanTarget.h"

namespace zelvar {

namespace {

// Takes a plain decimal number that fills the whole text: blanks, a leading '+' or a tail as in
// "80x" are refused. `value` is written on success alone, so a caller may pass the setting itself.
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
            // Empty items are dropped, so doubled, leading or trailing separators do no harm; Take
            // relies on this when it joins lines with commas.
            if (!item.empty()) items.push_back(std::move(item));
            // A moved-from string has no promised content; clear makes it empty for the next item.
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) items.push_back(std::move(item));
    return items;
}

// All or nothing: `targets` is replaced once every item has parsed and the sum fits. An empty text
// is a valid, empty list, so a later source can clear the targets of an earlier one.
bool ParseTargets(std::string_view text, std::vector<std::string>& targets, std::string& error) {
    std::vector<std::string> items = SplitTargets(text);
    uint64_t total = 0;
    for (const std::string& item : items) {
        const std::optional<ScanTarget> target = ParseScanTarget(item, error);
        if (!target) return false;
        // Counts add up without looking for overlaps. Four /20 ranges make 4 * 4094 = 16376 and
        // pass; a /28 more brings 14 and 16390 is refused.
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

// One row for each setting. Adding a row is enough for files, the environment and Describe to know
// the setting, as they all go by this table.
struct Definition {
    // Lower case, as "section.key": names from files are lowered before the look-up, which
    // compares exactly.
    const char* name;
    const char* variable;
    bool secret;
    // Returns false with `error` filled and the settings unchanged when the value is refused; Set
    // relies on that to keep the old value together with its origin.
    bool (*set)(Settings& settings, std::string_view value, std::string& error);
    // The value as text, secrets in the clear, so Describe has to mask them. `windowLimit` matters
    // to zelvar.limit alone, whose answer limit is worked out from it.
    std::string (*get)(const Settings& settings, int windowLimit);
};

// The order here is the order of Describe's list and of the errors about environment variables.
const Definition kDefinitions[] = {
    {"discovery.key", "ZELVAR_DISCOVERY_KEY", true,
     [](Settings& s, std::string_view v, std::string&) {
         // Keys, IVs and credentials are taken as they are, whatever their length;
         // WarnAboutKeyLengths looks at the key and the IV once all sources are read.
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
         // Parsed into an int first, as the field is narrower; the range up to 65535 makes the
         // cast below lossless.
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
         // The test for empty comes first, because front() on an empty view is undefined.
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
    {"history.days", "ZELVAR_HISTORY_DAYS", false,
     [](Settings& s, std::string_view v, std::string& error) {
         return ParseNumber(v, 1, 36500, s.historyDays, error);
     },
     [](const Settings& s, int) { return std::to_string(s.historyDays); }},
    {"history.max", "ZELVAR_HISTORY_MAX", false,
     [](Settings& s, std::string_view v, std::string& error) {
         return ParseNumber(v, 1, 100000000, s.historyMax, error);
     },
     [](const Settings& s, int) { return std::to_string(s.historyMax); }},
};

// The pointer goes into the static table, so it stays valid for the whole run; nullptr means an
// unknown name.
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
    // tolower is undefined for negative values other than EOF, which a plain char above 0x7F can
    // be, hence the unsigned parameter.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The '\r' in the set also takes off what a CRLF file leaves at the end of a line. For a text of
// blanks alone the early return keeps npos out of the arithmetic below.
std::string_view Trim(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Feeds inih one line at a time, so that every handler call knows its line, and keeps the lines
// inih would misread from it: over-long ones (it would cut them and read the rest as a line of
// its own), ones that are neither a section, a key nor a comment, and indented ones after a key
// (inih, like other readers, would take them as more of that key's value).
struct LineReader {
    // What is still to be read: a view into the text held by FileReader::Read, which has to
    // outlive the parse.
    std::string_view rest;
    // Number of the line handed out last, from 1. inih calls the handler for a line before it asks
    // for the next, so Take can read the current line number here.
    int line = 0;
    std::string section;
    std::string lastKey;  // section.key of the last key line of the section, if any
    std::vector<int> longLines;
    std::vector<int> badLines;
    std::vector<std::pair<int, std::string>> continuedKeys;  // line and the key it would continue

    // inih's reader callback, with the contract of fgets: fills `buffer` with one line and a NUL,
    // or returns nullptr at the end. A refused line is noted and handed on as an empty one, which
    // gives inih nothing to parse.
    static char* Read(char* buffer, int size, void* stream) {
        auto& self = *static_cast<LineReader*>(stream);
        if (self.rest.empty()) return nullptr;
        const std::size_t end = self.rest.find('\n');
        std::string_view text = self.rest.substr(0, end);
        // After a final newline the rest is empty, so a file ending in "\n" does not count one
        // more line.
        self.rest = end == std::string_view::npos ? std::string_view() : self.rest.substr(end + 1);
        ++self.line;
        // A UTF-8 byte order mark would otherwise become part of the first section or key name.
        if (self.line == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        // Two bytes are kept for the newline and the NUL: a buffer of 200 takes a line of 198
        // bytes but not of 199.
        if (text.size() + 2 > static_cast<std::size_t>(size)) {
            self.longLines.push_back(self.line);
            text = {};
        } else if (!self.Acceptable(text)) {
            text = {};
        }
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = '\n';
        buffer[text.size() + 1] = '\0';
        return buffer;
    }

    // Decides whether inih may see the line, and follows sections and keys on the way. The order
    // of the tests matters: comments and blank lines pass first and leave `lastKey` alone, and
    // indentation is judged before '[', so an indented "[x]" after a key counts as a continuation.
    bool Acceptable(std::string_view text) {
        const std::string_view trimmed = Trim(text);
        if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return true;
        // `text` is the untrimmed line, as the leading blank is what counts. Directly below a
        // section header `lastKey` is empty, so a first key may be indented; an indented second
        // key is refused.
        if (!lastKey.empty() && (text.front() == ' ' || text.front() == '\t')) {
            continuedKeys.emplace_back(line, lastKey);
            return false;
        }
        if (trimmed.front() == '[') {
            const std::size_t close = trimmed.find(']');
            if (close == std::string_view::npos) {
                badLines.push_back(line);
                return false;
            }
            section = Lower(trimmed.substr(1, close - 1));
            // A new section ends the key before it, so nothing can continue that key any more.
            lastKey.clear();
            return true;
        }
        const std::size_t separator = trimmed.find_first_of("=:");
        // Position 0 means a line such as "= 5", which has no key name.
        if (separator == std::string_view::npos || separator == 0) {
            badLines.push_back(line);
            return false;
        }
        lastKey = section + "." + Lower(Trim(trimmed.substr(0, separator)));
        return true;
    }
};

// Reads one settings file into `m_settings` and tells its problems to `m_problems`, both owned by
// the caller. Made for a single call of Read, since errors, targets and file status pile up in the
// members.
class FileReader {
public:
    FileReader(Settings& settings, SettingsProblems& problems, std::string path,
               SettingSource source)
        : m_settings(settings), m_problems(problems), m_path(std::move(path)), m_source(source) {}

    // Parses first, then adds the errors that LineReader noted, applies the joined targets and
    // reports everything in line order. The permission check comes last because it needs the
    // file's status and whether a secret was seen. A file that could not be loaded skips all of
    // this.
    void Read() {
        std::string text;
        if (!Load(text)) return;
        LineReader reader;
        reader.rest = text;
        // Set before parsing starts, because Take asks it for the line number; it points to a
        // local and is valid during this call alone.
        m_reader = &reader;
        ini_parse_stream(&LineReader::Read, &reader, &FileReader::Handle, this);
        for (const int line : reader.longLines) {
            Error(line, "longer than " + std::to_string(INI_MAX_LINE - 2) +
                            " characters; split a long target list over several lines");
        }
        for (const int line : reader.badLines) {
            Error(line, "not a '[section]' or 'key = value' line");
        }
        for (const auto& [line, key] : reader.continuedKeys) {
            Error(line, key +
                            ": a value continued onto an indented line is not taken; write each "
                            "setting on one line, without leading blanks");
        }
        // Applied once for the file, as Set replaces the whole list. Each line was checked by
        // itself in Take; the limit on all targets together is first tested here.
        if (m_targetsLine > 0 && m_targetsGood) {
            std::string error;
            if (!m_settings.Set("discovery.targets", m_targets, Origin(m_targetsLine), error)) {
                Error(m_targetsLine, "discovery.targets: " + error);
            }
        }
        // Errors were gathered by kind, not by place. Sorting by line puts them in file order, and
        // a stable sort keeps several errors of one line in the order they were found.
        std::stable_sort(m_errors.begin(), m_errors.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [line, text] : m_errors) m_problems.errors.push_back(std::move(text));
        if (!m_errors.empty()) m_problems.errorFiles.push_back(m_path);
        CheckPermissions();
    }

private:
    // Opened without blocking (a FIFO would wait for a writer) and used only when the open file
    // itself is a regular file of at most kMaxFileBytes; read from that same descriptor.
    bool Load(std::string& text) {
        const int fd = open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // A missing file, or a missing folder on its path, is normal and no problem; other
            // failures, such as denied access, are reported.
            if (errno != ENOENT && errno != ENOTDIR) CannotRead();
            return false;
        }
        // ReadOpen returns from many places, so the descriptor is closed here for all of them. Its
        // error texts are made before close can change errno.
        const bool read = ReadOpen(fd, text);
        close(fd);
        return read;
    }

    bool ReadOpen(int fd, std::string& text) {
        struct stat status {};
        if (fstat(fd, &status) != 0) {
            CannotRead();
            return false;
        }
        if (!S_ISREG(status.st_mode)) {
            Unusable("not a regular file");
            return false;
        }
        const std::string tooLarge =
            "larger than " + std::to_string(Settings::kMaxFileBytes) + " bytes";
        if (static_cast<std::size_t>(status.st_size) > Settings::kMaxFileBytes) {
            Unusable(tooLarge);
            return false;
        }
        // One byte more than allowed tells a file that grew since fstat.
        std::string content(Settings::kMaxFileBytes + 1, '\0');
        std::size_t filled = 0;
        // A read may give fewer bytes than asked for, so the loop goes on until the end of the
        // file or a full buffer.
        while (filled < content.size()) {
            const ssize_t got = ::read(fd, content.data() + filled, content.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                CannotRead();
                return false;
            }
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        // True when the extra byte was filled too, so the file is over the limit whatever fstat
        // said.
        if (filled > Settings::kMaxFileBytes) {
            Unusable(tooLarge);
            return false;
        }
        content.resize(filled);
        m_status = status;
        text = std::move(content);
        return true;
    }

    // inih's handler, static because C calls it; `user` is the FileReader. "[Discovery]" with
    // "Port" becomes "discovery.port". It returns 1, inih's sign for success, even for a bad
    // value, because Take keeps the error itself.
    static int Handle(void* user, const char* section, const char* name, const char* value) {
        static_cast<FileReader*>(user)->Take(Lower(section) + "." + Lower(name), value);
        return 1;
    }

    void Take(const std::string& name, std::string_view value) {
        const int line = m_reader->line;
        // Noted before the value is checked: CheckPermissions goes by the key's presence in the
        // file.
        if (IsSecret(name)) m_holdsSecret = true;
        std::string error;
        if (name == "discovery.targets") {
            // Several lines add up; one bad target leaves the file's whole list out.
            std::vector<std::string> unused;
            // The parsed list is thrown away; the call is there to tie an error to its own line,
            // which the joined text no longer shows.
            if (!ParseTargets(value, unused, error)) {
                Error(line, name + ": " + error);
                m_targetsGood = false;
            }
            // The first line with targets stands as the origin of the whole list.
            if (m_targetsLine == 0) m_targetsLine = line;
            m_targets += ",";
            m_targets += value;
            return;
        }
        // Set would refuse the name as well; caught here, the message can point to the command
        // that lists the settings.
        if (FindDefinition(name) == nullptr) {
            Error(line, name + ": unknown setting (zelvar config lists every setting)");
            return;
        }
        if (!m_settings.Set(name, value, Origin(line), error)) {
            Error(line, name + ": " + error);
        }
    }

    // Adds warnings, not errors, so the values stay in use. The mode bits come from the descriptor
    // that was read, not from a second look at the path.
    void CheckPermissions() {
        if ((m_status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            m_problems.warnings.push_back(m_path +
                                          " is writable by others than its owner (chmod go-w)");
        }
        // The system file has to be readable by everyone who runs the programs.
        if (m_source == SettingSource::UserFile && m_holdsSecret &&
            (m_status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
            m_problems.warnings.push_back(
                m_path +
                " holds a key or credential and is readable by group or others "
                "(chmod 600)");
        }
        // The folder is "/etc/zelvar" for "/etc/zelvar/zelvar.conf", "/" for "/zelvar.conf" and
        // "." for a bare name.
        const std::size_t slash = m_path.rfind('/');
        const std::string folder =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : m_path.substr(0, slash));
        struct stat status {};
        // Whoever can write to the folder can put another file in this one's place, whatever the
        // file's own mode. A sticky folder such as /tmp is left out, since there others cannot
        // rename or delete a file they do not own.
        if (stat(folder.c_str(), &status) == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
            (status.st_mode & S_ISVTX) == 0) {
            m_problems.warnings.push_back(m_path + " is in a folder writable by others (" + folder +
                                          ")");
        }
    }

    SettingOrigin Origin(int line) const {
        SettingOrigin origin;
        origin.source = m_source;
        origin.file = m_path;
        origin.line = line;
        return origin;
    }

    void Error(int line, const std::string& what) {
        // The line is kept beside the finished text because Read sorts by it.
        m_errors.emplace_back(line, m_path + ":" + std::to_string(line) + ": " + what);
    }

    // None of the file's values is taken.
    void Unusable(const std::string& why) {
        // Goes straight to the problems without passing `m_errors`, as there is no line to sort
        // by.
        m_problems.errors.push_back(m_path + ": " + why);
        m_problems.errorFiles.push_back(m_path);
    }

    // Has to be called right after the failed system call, before another call changes errno.
    void CannotRead() { Unusable(std::string("cannot be read: ") + std::strerror(errno)); }

    Settings& m_settings;
    SettingsProblems& m_problems;
    const std::string m_path;
    const SettingSource m_source;
    LineReader* m_reader = nullptr;
    struct stat m_status {};
    bool m_holdsSecret = false;
    std::vector<std::pair<int, std::string>> m_errors;  // by line, told once the file is read
    std::string m_targets;
    // 0 while no targets line was seen, which also keeps Read from replacing the list of an
    // earlier source.
    int m_targetsLine = 0;
    bool m_targetsGood = true;
};

// With `problems` null a refused value is dropped silently; either way the value from before
// stays.
void ReadEnvironment(Settings& settings, SettingsProblems* problems) {
    for (const Definition& definition : kDefinitions) {
        const char* value = std::getenv(definition.variable);
        // Unset and empty differ: an empty variable is passed on as a value, which clears the
        // targets or a credential but is an error for a number or cache.folder.
        if (value == nullptr) continue;
        SettingOrigin origin;
        origin.source = SettingSource::Environment;
        origin.variable = definition.variable;
        std::string error;
        if (!settings.Set(definition.name, value, origin, error) && problems != nullptr) {
            problems->errors.push_back(std::string(definition.variable) + ": " + error);
            problems->errorVariables.push_back(definition.variable);
        }
    }
}

// Where a value in force came from, as a warning names it: "FILE:LINE: name" or the variable.
std::string WarningPlace(const SettingOrigin& origin, std::string_view name) {
    switch (origin.source) {
        case SettingSource::UserFile:
        case SettingSource::SystemFile:
            return origin.Text() + ": " + std::string(name);
        case SettingSource::Environment:
            return origin.variable;
        case SettingSource::Default:
        case SettingSource::Option:
            break;
    }
    return std::string(name);
}

// A key or IV of another length still works (protocol/MessageSeal.h) but is rarely meant.
void WarnAboutKeyLengths(const Settings& settings, SettingsProblems& problems) {
    // Measured in bytes, so a character outside ASCII counts more than once.
    const std::size_t key = settings.discoveryKey.size();
    if (key != Settings::kKeyBytes) {
        problems.warnings.push_back(
            WarningPlace(settings.Origin("discovery.key"), "discovery.key") + ": a key of " +
            std::to_string(key) + " bytes is " +
            (key < Settings::kKeyBytes ? "extended with '*' to 16" : "cut to its first 16"));
    }
    const std::size_t iv = settings.discoveryIv.size();
    if (iv != Settings::kKeyBytes) {
        problems.warnings.push_back(WarningPlace(settings.Origin("discovery.iv"), "discovery.iv") +
                                    ": an IV of " + std::to_string(iv) +
                                    " bytes gives the all-zero IV");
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
    // A relative value falls through to HOME just like an unset one. If neither is absolute,
    // `files.user` stays empty and Load skips the user file.
    if (config != nullptr && config[0] == '/') {
        files.user = std::string(config) + "/zelvar/zelvar.conf";
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        files.user = std::string(home) + "/.config/zelvar/zelvar.conf";
    }
    return files;
}

// A setting that no source has set has no entry, and a default-made origin is returned for it.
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
    // Recorded after the value was accepted, so value and origin change together; a later source
    // overwrites the entry of an earlier one.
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
        // A secret leaves here as "set" or "not set", so callers can print the list without
        // showing a key or credential.
        view.value = definition.secret ? (value.empty() ? "not set" : "set") : value;
        views.push_back(std::move(view));
    }
    return views;
}

Settings Settings::FromEnvironment() {
    Settings settings;
    // No place to report to, so a bad variable just leaves the built-in value.
    ReadEnvironment(settings, nullptr);
    return settings;
}

// The order of the calls is the precedence. With port 5000 in the system file, 6000 in the user
// file and 7000 in the environment, 7000 wins. Lists of targets replace one another in the same
// way; they add up within one file but not across sources.
Settings Settings::Load(const SettingsFiles& files, SettingsProblems& problems) {
    Settings settings;
    if (!files.system.empty()) {
        FileReader(settings, problems, files.system, SettingSource::SystemFile).Read();
    }
    if (!files.user.empty()) {
        FileReader(settings, problems, files.user, SettingSource::UserFile).Read();
    }
    ReadEnvironment(settings, &problems);
    // Runs after all the sources, so it judges the key and IV in force and not one that a later
    // source replaced.
    WarnAboutKeyLengths(settings, problems);
    return settings;
}

}  // namespace zelvar
