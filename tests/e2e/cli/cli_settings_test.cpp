// zelvar with settings that cannot be used: every command but config refuses them with exit 2
// before it makes a folder or opens the cache, naming the file, the line, the key and the rule;
// settings that are legal but almost always a mistake are warned about. No network: the commands
// that scan or send are refused in cli_netns_test.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/JsonPtr.h"
#include "devices/DeviceCache.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/CliRun.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

JsonPtr Parse(const std::string& text) {
    JsonPtr json(cJSON_Parse(text.c_str()));
    EXPECT_NE(json, nullptr) << text;
    return json;
}

std::string Text(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : "<missing>";
}

Strings TextsOf(const cJSON* array) {
    Strings texts;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, array) {
        texts.push_back(cJSON_IsString(item) ? item->valuestring : "<not a string>");
    }
    return texts;
}

// Each text as a line of zelvar's stderr.
std::string Lines(const Strings& texts, const std::string& prefix = "zelvar: ") {
    std::string lines;
    for (const std::string& text : texts) lines += prefix + text + "\n";
    return lines;
}

// A valid settings file padded with comment lines to `size` bytes.
std::string Padded(std::size_t size) {
    std::string text = "[discovery]\nport = 17002\n";
    while (text.size() < size) {
        const std::size_t left = size - text.size();
        text += left > 100 ? "#" + std::string(98, '-') + "\n" : std::string(left - 1, '#') + "\n";
    }
    return text;
}

// The user's settings file in a folder of its own, found through XDG_CONFIG_HOME; the working
// folder holds nothing else, so a cache made there would show.
class CliSettings : public ::testing::Test {
protected:
    CliSettings() {
        fs::create_directories(m_config.Path() / "zelvar");
        fs::permissions(m_config.Path() / "zelvar", fs::perms::owner_all);
    }

    std::string File() const { return (m_config.Path() / "zelvar" / "zelvar.conf").string(); }
    void Write(const std::string& text) const {
        WriteBytes(File(), text);
        fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::path Db() const { return m_work.File("cache.db"); }

    CliResult Run(const Strings& arguments, const Strings& environment = {}) const {
        CliSetup setup;
        setup.environment = {"XDG_CONFIG_HOME=" + m_config.Path().string(),
                             "ZELVAR_CACHE",
                             "ZELVAR_CACHE_DIR",
                             "ZELVAR_DISCOVERY_KEY",
                             "ZELVAR_DISCOVERY_IV",
                             "ZELVAR_DISCOVERY_PORT",
                             "ZELVAR_PARALLEL",
                             "ZELVAR_SCAN_LIMIT",
                             "ZELVAR_SCAN_TARGETS"};
        setup.environment.insert(setup.environment.end(), environment.begin(), environment.end());
        return RunCli(m_work.Path(), arguments, setup);
    }

    TempFolder m_work;
    TempFolder m_config;
};

// What one unusable settings file or variable does to every command: exit 2, the errors on
// stderr and as the JSON error, no cache file and no cache folder made, an existing cache left
// byte for byte.
TEST_F(CliSettings, SettingsThatCannotBeUsedStopEveryCommandBeforeTheCache) {
    struct Case {
        const char* what;
        std::function<void(const std::string& file)> make;
        Strings environment;
        Strings errors;  // "@" stands for the settings file's path
    };
    const auto text = [this](std::string content) {
        return [this, content](const std::string&) { Write(content); };
    };
    const Case cases[] = {
        {"port 0",
         text("[discovery]\nport = 0\n"),
         {},
         {"@:2: discovery.port: '0' is not a number from 1 to 65535"}},
        {"port 70000",
         text("# site\n[discovery]\nport = 70000\n"),
         {},
         {"@:3: discovery.port: '70000' is not a number from 1 to 65535"}},
        {"parallel out of range",
         text("[zelvar]\nparallel = 100001\n"),
         {},
         {"@:2: zelvar.parallel: '100001' is not a number from 1 to 100000"}},
        {"unknown key",
         text("[discovery]\nprot = 17001\n"),
         {},
         {"@:2: discovery.prot: unknown setting (zelvar config lists every setting)"}},
        {"indented continuation line",
         text("[discovery]\nport = 17001\n    17002\n"),
         {},
         {"@:3: discovery.port: a value continued onto an indented line is not taken; write each "
          "setting on one line, without leading blanks"}},
        {"two errors, in order",
         text("[zelvar]\nlimit = 100001\n[discovery]\nport = -1\n"),
         {},
         {"@:2: zelvar.limit: '100001' is not a number from 1 to 100000",
          "@:4: discovery.port: '-1' is not a number from 1 to 65535"}},
        {"FIFO",
         [](const std::string& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
         {},
         {"@: not a regular file"}},
        {"symlink to /dev/zero",
         [](const std::string& file) { fs::create_symlink("/dev/zero", file); },
         {},
         {"@: not a regular file"}},
        {"65537 bytes", text(Padded(65537)), {}, {"@: larger than 65536 bytes"}},
        {"folder",
         [](const std::string& file) { fs::create_directory(file); },
         {},
         {"@: not a regular file"}},
        {"environment variable",
         [](const std::string&) {},
         {"ZELVAR_DISCOVERY_PORT=0"},
         {"ZELVAR_DISCOVERY_PORT: '0' is not a number from 1 to 65535"}},
    };
    std::string seeded;
    {
        TempFolder folder;
        const DeviceCache cache(folder.File("cache.db").string());
        ASSERT_TRUE(cache.StoreBatch({DeviceInfo{.sn = u"SN1", .ip = u"10.0.0.1"}}));
        ASSERT_TRUE(cache.FoldLog());
        seeded = ReadBytes(folder.File("cache.db"));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(File());
        fs::remove_all(Db());
        c.make(File());
        Strings errors;
        for (std::string error : c.errors) {
            if (error.front() == '@') error.replace(0, 1, File());
            errors.push_back(error);
        }

        const CliResult list = Run({"list"}, c.environment);
        EXPECT_EQ(list.exitCode, 2);
        EXPECT_EQ(list.err, Lines(errors));
        EXPECT_EQ(list.out, "");
        EXPECT_FALSE(fs::exists(Db())) << "no cache may be made";

        const CliResult json = Run({"--json", "list"}, c.environment);
        EXPECT_EQ(json.exitCode, 2);
        const JsonPtr document = Parse(json.out);
        const cJSON* error = cJSON_GetObjectItemCaseSensitive(document.get(), "error");
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(error, "exitCode")->valueint, 2);
        std::string message;
        for (const std::string& line : errors) message += (message.empty() ? "" : "\n") + line;
        EXPECT_EQ(Text(error, "message"), message);

        // Not even the folder of --cache-dir is made.
        const CliResult dir = Run({"--cache-dir", "new-folder", "list"}, c.environment);
        EXPECT_EQ(dir.exitCode, 2);
        EXPECT_FALSE(fs::exists(m_work.File("new-folder")));

        // A cache that is there is left byte for byte by a command that would write it.
        WriteBytes(Db(), seeded);
        const CliResult add = Run({"add", "SN2", "10.0.0.2"}, c.environment);
        EXPECT_EQ(add.exitCode, 2);
        EXPECT_EQ(add.err, Lines(errors));
        EXPECT_EQ(ReadBytes(Db()), seeded);
        for (const fs::directory_entry& entry : fs::directory_iterator(m_work.Path())) {
            EXPECT_EQ(entry.path().filename(), "cache.db") << "no -wal or -journal file";
        }
    }
}

// config shows the settings and then their errors, and exits 2 too.
TEST_F(CliSettings, ConfigShowsTheErrorsAndExits2) {
    Write("[discovery]\nport = 0\n[zelvar]\nparallel = 7\n");
    const std::string error = File() + ":2: discovery.port: '0' is not a number from 1 to 65535";
    const std::string refusal =
        "the settings have 1 error; every other command refuses to run until they are fixed";

    const CliResult text = Run({"config"});
    EXPECT_EQ(text.exitCode, 2);
    EXPECT_NE(text.out.find("zelvar.parallel"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nerror: " + error + "\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.err, "zelvar: " + refusal + "\n");

    const CliResult json = Run({"--json", "config"});
    EXPECT_EQ(json.exitCode, 2);
    const JsonPtr document = Parse(json.out);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(document.get(), "settings")), 11);
    EXPECT_EQ(TextsOf(cJSON_GetObjectItemCaseSensitive(document.get(), "errors")), Strings{error});
    EXPECT_EQ(TextsOf(cJSON_GetObjectItemCaseSensitive(document.get(), "warnings")), Strings{});
    const cJSON* failure = cJSON_GetObjectItemCaseSensitive(document.get(), "error");
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(failure, "exitCode")->valueint, 2);
    EXPECT_EQ(Text(failure, "message"), refusal);
    EXPECT_FALSE(fs::exists(Db()));
}

// A key or IV that is not 16 bytes long works, but every command says what becomes of it; config
// lists the warning in its output, and nothing shows the value.
TEST_F(CliSettings, AKeyOrIvOfAnotherLengthIsWarnedAboutAndStillWorks) {
    struct Case {
        const char* what;
        std::string file;
        Strings environment;
        std::string warning;  // "@" stands for the settings file's path
    };
    const Case cases[] = {
        {"15-byte key",
         "[discovery]\nkey = Q8WN3RZT6YKD1MX\n",
         {},
         "@:2: discovery.key: a key of 15 bytes is extended with '*' to 16"},
        {"20-byte key",
         "[discovery]\n# longer\nkey = Q8WN3RZT6YKD1MXH2468\n",
         {},
         "@:3: discovery.key: a key of 20 bytes is cut to its first 16"},
        {"17-byte IV",
         "[discovery]\niv = B4JF7LPC2SVE9GAUX\n",
         {},
         "@:2: discovery.iv: an IV of 17 bytes gives the all-zero IV"},
        {"IV in the environment",
         "",
         {"ZELVAR_DISCOVERY_IV=B4JF7LPC2SVE9GAUX"},
         "ZELVAR_DISCOVERY_IV: an IV of 17 bytes gives the all-zero IV"},
    };
    ASSERT_TRUE(
        DeviceCache(Db().string()).StoreBatch({DeviceInfo{.sn = u"SN1", .ip = u"10.0.0.1"}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.file);
        std::string warning = c.warning;
        if (warning.front() == '@') warning.replace(0, 1, File());

        const CliResult list = Run({"list"}, c.environment);
        EXPECT_EQ(list.exitCode, 0) << list.err;
        EXPECT_NE(list.out.find("SN1"), std::string::npos) << list.out;
        EXPECT_EQ(list.err, "zelvar: warning: " + warning + "\n");
        // --quiet leaves out warnings, these as every other.
        const CliResult quiet = Run({"--quiet", "list"}, c.environment);
        EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
        EXPECT_EQ(quiet.err, "");

        const CliResult config = Run({"config"}, c.environment);
        EXPECT_EQ(config.exitCode, 0) << config.err;
        EXPECT_NE(config.out.find("\nwarning: " + warning + "\n"), std::string::npos) << config.out;
        EXPECT_EQ(config.err, "");
        const CliResult json = Run({"--json", "config"}, c.environment);
        EXPECT_EQ(json.exitCode, 0) << json.err;
        const JsonPtr document = Parse(json.out);
        EXPECT_EQ(TextsOf(cJSON_GetObjectItemCaseSensitive(document.get(), "warnings")),
                  Strings{warning});
        EXPECT_EQ(TextsOf(cJSON_GetObjectItemCaseSensitive(document.get(), "errors")), Strings{});
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(document.get(), "error"), nullptr);
        for (const CliResult* result : {&list, &config, &json}) {
            for (const char* secret : {"Q8WN3RZT6YKD1MX", "B4JF7LPC2SVE9GAU"}) {
                EXPECT_EQ(result->out.find(secret), std::string::npos) << secret;
                EXPECT_EQ(result->err.find(secret), std::string::npos) << secret;
            }
        }
    }
}

// --quiet leaves out the settings' warnings wherever it stands on the line, and only them: the
// errors of settings that cannot be used still go out.
TEST_F(CliSettings, QuietLeavesOutTheWarningsButNotTheErrors) {
    ASSERT_TRUE(
        DeviceCache(Db().string()).StoreBatch({DeviceInfo{.sn = u"SN1", .ip = u"10.0.0.1"}}));
    const struct {
        const char* what;
        std::string file;
        fs::perms mode;
        Strings arguments;
        int exitCode;
        std::string err;  // "@" stands for the settings file's path
    } cases[] = {
        {"writable by others",
         "[discovery]\nport = 17002\n",
         fs::perms(0666),
         {"list"},
         0,
         "zelvar: warning: @ is writable by others than its owner (chmod go-w)\n"},
        {"writable by others, quiet",
         "[discovery]\nport = 17002\n",
         fs::perms(0666),
         {"--quiet", "list"},
         0,
         ""},
        {"writable by others, quiet after the command",
         "[discovery]\nport = 17002\n",
         fs::perms(0666),
         {"list", "--quiet"},
         0,
         ""},
        {"short key, quiet JSON",
         "[discovery]\nkey = Q8WN3RZT6YKD1MX\n",
         fs::perms(0600),
         {"--json", "--quiet", "list"},
         0,
         ""},
        {"an error, quiet",
         "[discovery]\nport = 0\n",
         fs::perms(0600),
         {"--quiet", "list"},
         2,
         "zelvar: @:2: discovery.port: '0' is not a number from 1 to 65535\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.file);
        fs::permissions(File(), c.mode);
        std::string err = c.err;
        if (const std::size_t at = err.find('@'); at != std::string::npos) {
            err.replace(at, 1, File());
        }
        const CliResult result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.err, err);
    }
}

}  // namespace
}  // namespace zelvar::test
