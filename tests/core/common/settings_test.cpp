// The settings: files, environment and their order, the problems each source can have, and what
// `zelvar config` may show of a secret.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/ScanTarget.h"
#include "common/Settings.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

namespace fs = std::filesystem;

// Every setting has a variable here, eleven in all, the same number
// DescribeNamesEverySourceAndNoSecret expects. The environment outranks both files, so a variable
// left set in the shell that runs the tests would change what they load. A new setting needs its
// variable added here to be cleared too.
const char* const kVariables[] = {
    "ZELVAR_DISCOVERY_KEY",       "ZELVAR_DISCOVERY_IV", "ZELVAR_DISCOVERY_PORT",
    "ZELVAR_SCAN_TARGETS",        "ZELVAR_CACHE_DIR",    "ZELVAR_POWER_CREDENTIAL_V1",
    "ZELVAR_POWER_CREDENTIAL_V2", "ZELVAR_PARALLEL",     "ZELVAR_SCAN_LIMIT",
    "ZELVAR_HISTORY_DAYS",        "ZELVAR_HISTORY_MAX"};

// Looks for the text anywhere in a message, so a test can check the part it cares about without
// fixing the whole wording. An empty list gives false.
bool Mentions(const std::vector<std::string>& messages, const std::string& text) {
    for (const std::string& message : messages) {
        if (message.find(text) != std::string::npos) return true;
    }
    return false;
}

// Joins the messages one to a line, for the output of a failed expectation.
std::string All(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& message : messages) text += message + "\n";
    return text;
}

// A user file and a system file in folders of their own, mode 0700 and files 0600 unless a test
// says otherwise; no settings variable in the environment.
class SettingsFilesTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so each one starts with cleared
    // variables and its own two empty folders.
    SettingsFilesTest() {
        for (const char* variable : kVariables) unsetenv(variable);
        for (const char* folder : {"user", "system"}) {
            fs::create_directory(m_folder.Path() / folder);
            // The mode is set separately because the one create_directory gives depends on the
            // umask. Under a loose umask the folder could be writable by others, and the
            // permission warning would upset the tests that compare the whole list of warnings.
            chmod((m_folder.Path() / folder).c_str(), 0700);
        }
        m_files.user = (m_folder.Path() / "user" / "zelvar.conf").string();
        m_files.system = (m_folder.Path() / "system" / "zelvar.conf").string();
    }
    // Runs also when an ASSERT leaves a test early, so a variable the test had set does not reach
    // the next test in the same process.
    ~SettingsFilesTest() override {
        for (const char* variable : kVariables) unsetenv(variable);
    }

    // Replaces what the file held. The stream is a temporary that is flushed and closed at the end
    // of its statement, so the text is complete before the mode changes. The chmod then gives
    // exactly the mode asked for, whatever the umask or the mode of a file that was already there.
    static void Write(const std::string& path, const std::string& text, mode_t mode = 0600) {
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
    }
    // Empties the problems first, because tests load several times and compare whole lists:
    // messages of an earlier load would otherwise be counted again.
    Settings Load() {
        m_problems = {};
        return Settings::Load(m_files, m_problems);
    }

    TempFolder m_folder;
    // Not const, since a test may point a path elsewhere before it loads.
    SettingsFiles m_files;
    SettingsProblems m_problems;
};

TEST_F(SettingsFilesTest, EachSettingIsReadFromAFileWithItsLine) {
    Write(m_files.user,
          "# site settings\n"
          "[discovery]\n"
          "key = KEY-FROM-FILE\n"
          "iv = IV-FROM-FILE-16\n"
          "port = 17001\n"
          "targets = 10.2.0.0/24, 10.3.0.255\n"
          "targets = 10.4.0.9\n"
          "[power]\n"
          "credential-v1 = c1\n"
          "credential-v2 = c2\n"
          "[cache]\n"
          "folder = /srv/zelvar\n"
          "[zelvar]\n"
          "parallel = 4\n"
          "limit = 500\n");
    const Settings settings = Load();
    EXPECT_TRUE(m_problems.errors.empty()) << All(m_problems.errors);
    // IV-FROM-FILE-16 is 15 bytes long in spite of its ending, hence the second warning. A wrong
    // length is a warning and not an error, and the expectations below show that the settings keep
    // both texts as written, neither padded nor zeroed.
    EXPECT_EQ(m_problems.warnings,
              (std::vector<std::string>{
                  m_files.user + ":3: discovery.key: a key of 13 bytes is extended with '*' to 16",
                  m_files.user + ":4: discovery.iv: an IV of 15 bytes gives the all-zero IV"}));
    EXPECT_EQ(settings.discoveryKey, "KEY-FROM-FILE");
    EXPECT_EQ(settings.discoveryIv, "IV-FROM-FILE-16");
    EXPECT_EQ(settings.discoveryPort, 17001);
    // The comma splits the first targets line in two and the second line adds to the list instead
    // of replacing it, so three targets stay in the order of the file.
    EXPECT_EQ(settings.scanTargets,
              (std::vector<std::string>{"10.2.0.0/24", "10.3.0.255", "10.4.0.9"}));
    EXPECT_EQ(settings.powerCredentialV1, "c1");
    EXPECT_EQ(settings.powerCredentialV2, "c2");
    EXPECT_EQ(settings.cacheFolder, "/srv/zelvar");
    EXPECT_EQ(settings.parallel, 4);
    // The argument is what applies when no limit is set. Here the file's 500 wins over 10; in the
    // test of bad lines, where the limit is refused, the same call gives 10.
    EXPECT_EQ(settings.ScanAnswerLimit(10), 500);
    EXPECT_EQ(settings.Origin("discovery.port").Text(), m_files.user + ":5");
    EXPECT_EQ(settings.Origin("discovery.port").source, SettingSource::UserFile);
    // Several targets lines make one list, shown with the first line.
    EXPECT_EQ(settings.Origin("discovery.targets").Text(), m_files.user + ":6");
    EXPECT_EQ(settings.Origin("zelvar.limit").Text(), m_files.user + ":15");
}

TEST_F(SettingsFilesTest, StrongerSourcesWinKeyByKey) {
    // The system file sets three keys and each meets a different fate: port loses to the user
    // file, key loses to the environment, parallel stays. At 10 bytes, system-key would draw a
    // length warning of its own if it were in force.
    Write(m_files.system, "[discovery]\nport = 17001\nkey = system-key\n[zelvar]\nparallel = 2\n");
    Write(m_files.user, "[discovery]\nport = 17002\n");
    setenv("ZELVAR_DISCOVERY_KEY", "env-key", 1);
    // Not const, because Set changes these settings further down.
    Settings settings = Load();
    EXPECT_TRUE(m_problems.errors.empty()) << All(m_problems.errors);
    // Only the key in force is warned about.
    EXPECT_EQ(m_problems.warnings,
              std::vector<std::string>{
                  "ZELVAR_DISCOVERY_KEY: a key of 7 bytes is extended with '*' to 16"});
    EXPECT_EQ(settings.discoveryPort, 17002);     // user file over system file
    EXPECT_EQ(settings.discoveryKey, "env-key");  // environment over both files
    EXPECT_EQ(settings.parallel, 2);              // only the system file sets it
    EXPECT_EQ(settings.Origin("discovery.key").Text(), "environment ZELVAR_DISCOVERY_KEY");
    EXPECT_EQ(settings.Origin("zelvar.parallel").source, SettingSource::SystemFile);
    EXPECT_EQ(settings.Origin("discovery.iv").Text(), "default");

    // An option over everything.
    std::string error;
    // Only the source is filled in: an option has no file, line or variable to name, and its text
    // is just "option".
    SettingOrigin option;
    option.source = SettingSource::Option;
    // Set replaces the value and the origin together, so a later report names the option and no
    // longer the environment.
    ASSERT_TRUE(settings.Set("discovery.key", "option-key", option, error)) << error;
    EXPECT_EQ(settings.discoveryKey, "option-key");
    EXPECT_EQ(settings.Origin("discovery.key").Text(), "option");
    // An unknown name is refused, not added as a new setting.
    EXPECT_FALSE(settings.Set("discovery.nothing", "1", option, error));
}

TEST_F(SettingsFilesTest, ABadLineIsAnErrorAndTheWeakerSourceKeepsItsKey) {
    // These good values are what must show through where the stronger sources fail: port and
    // targets are expected to survive, while parallel = 3 gives way to the user file's 8.
    Write(m_files.system,
          "[discovery]\nport = 17001\ntargets = 10.9.0.0/24\n[zelvar]\nparallel = 3\n");
    Write(m_files.user,
          "[discovery]\n"
          "port = seventeen\n"       // 2: bad value
          "targets = 10.2.0.0/24\n"  // 3: good, but its list is spoilt by line 4
          "targets = 10.3.0.0/16\n"  // 4: too large a range
          "just some words\n"        // 5: not a line of the form
          "[zelvar]\n"
          "parallel = 8\n"                          // 7: good, still taken
          "colour = blue\n"                         // 8: unknown
          "[cache\n"                                // 9: broken section
          "folder = relative/path\n"                // 10: still [zelvar], so unknown
          "limit = 0\n"                             // 11: out of range
              + std::string(300, 'x') + " = 1\n");  // 12: too long
    // Above the highest port, 65535. With the user file's port bad as well, two stronger sources
    // fail for the same key and the system file's 17001 has to stand.
    setenv("ZELVAR_DISCOVERY_PORT", "99999", 1);
    const Settings settings = Load();
    EXPECT_EQ(settings.discoveryPort, 17001) << "bad in user file and environment";
    EXPECT_EQ(settings.scanTargets, std::vector<std::string>{"10.9.0.0/24"});
    EXPECT_EQ(settings.parallel, 8);
    EXPECT_EQ(settings.cacheFolder, "");
    EXPECT_EQ(settings.ScanAnswerLimit(10), 10);
    const std::string& user = m_files.user;
    // The order is part of the check: the file's errors by line, then the environment's. The size
    // in the second message is worked out from the prefix: a /16 leaves 16 host bits, 2^16 = 65536
    // addresses, against 2^12 = 4096 for a /20.
    EXPECT_EQ(m_problems.errors,
              (std::vector<std::string>{
                  user + ":2: discovery.port: 'seventeen' is not a number from 1 to 65535",
                  user + ":4: discovery.targets: '10.3.0.0/16' holds 65536 addresses; a range "
                         "may hold at most 4096 (/20): split it",
                  user + ":5: not a '[section]' or 'key = value' line",
                  user + ":8: zelvar.colour: unknown setting (zelvar config lists every setting)",
                  user + ":9: not a '[section]' or 'key = value' line",
                  user + ":10: zelvar.folder: unknown setting (zelvar config lists every setting)",
                  user + ":11: zelvar.limit: '0' is not a number from 1 to 100000",
                  user + ":12: longer than 198 characters; split a long target list over "
                         "several lines",
                  "ZELVAR_DISCOVERY_PORT: '99999' is not a number from 1 to 65535",
              }))
        << All(m_problems.errors);
    EXPECT_TRUE(m_problems.warnings.empty()) << All(m_problems.warnings);
    // Eight lines of the file are bad, yet the file is listed once.
    EXPECT_EQ(m_problems.errorFiles, std::vector<std::string>{user});
    EXPECT_EQ(m_problems.errorVariables, std::vector<std::string>{"ZELVAR_DISCOVERY_PORT"});
}

TEST_F(SettingsFilesTest, HistoryRetentionTakesItsRanges) {
    // Each key appears twice, first out of range and then on the edge of it. Unlike a targets
    // list, a single value is not spoilt by an earlier bad line: the later good one is taken and
    // the error for the first is still reported.
    Write(m_files.user,
          "[history]\n"
          "days = 0\n"         // 2: below the range
          "max = 100000001\n"  // 3: above it
          "days = 36500\n"     // 4: the top, taken
          "max = 1\n");        // 5: the bottom, taken
    setenv("ZELVAR_HISTORY_MAX", "ten", 1);
    const Settings settings = Load();
    EXPECT_EQ(settings.historyDays, 36500);
    // The bad variable does not displace the file's value, although the environment is the
    // stronger source.
    EXPECT_EQ(settings.historyMax, 1);
    const std::string& user = m_files.user;
    EXPECT_EQ(m_problems.errors,
              (std::vector<std::string>{
                  user + ":2: history.days: '0' is not a number from 1 to 36500",
                  user + ":3: history.max: '100000001' is not a number from 1 to 100000000",
                  "ZELVAR_HISTORY_MAX: 'ten' is not a number from 1 to 100000000",
              }))
        << All(m_problems.errors);
    // With the file emptied and the variable gone, no source sets either key, so the next load
    // shows the built-in values.
    Write(m_files.user, "");
    unsetenv("ZELVAR_HISTORY_MAX");
    const Settings defaults = Load();
    EXPECT_EQ(defaults.historyDays, 365);
    EXPECT_EQ(defaults.historyMax, 1000000);
}

// inih, like other readers, takes an indented line after a key as more of that key's value; the
// programs would then use a value nobody wrote on one line.
TEST_F(SettingsFilesTest, AnIndentedLineAfterAKeyIsAnErrorNamingTheKey) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> errors;  // after the file's path
        uint16_t port;
    };
    // In the first two cases the error names the key before the indented line, with the number of
    // the indented line itself, and port keeps the 17001 from its own line. In the third, the
    // indented [discovery] is taken as a continuation, so it opens no section: the port after it
    // counts as zelvar.port, which is unknown, and discovery.port keeps its default of 16888.
    const Case cases[] = {
        {"number on the next line",
         "[discovery]\nport = 17001\n  17002\n",
         {":3: discovery.port: a value continued onto an indented line is not taken; write each "
          "setting on one line, without leading blanks"},
         17001},
        {"indented key after a key, past a blank line and a comment",
         "[discovery]\nport = 17001\n\n# the key\n\tkey = SOMETHING-ELSE!\n",
         {":5: discovery.port: a value continued onto an indented line is not taken; write each "
          "setting on one line, without leading blanks"},
         17001},
        {"indented section after a key",
         "[zelvar]\nparallel = 4\n  [discovery]\nport = 17003\n",
         {":3: zelvar.parallel: a value continued onto an indented line is not taken; write each "
          "setting on one line, without leading blanks",
          ":4: zelvar.port: unknown setting (zelvar config lists every setting)"},
         16888},
        // Not after a key: nothing to continue, so an ordinary line.
        {"indented first key of a section", "[discovery]\n   port = 17004\n", {}, 17004},
        {"indented comment after a key", "[discovery]\nport = 17005\n   ; note\n", {}, 17005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(m_files.user, c.text);
        const Settings settings = Load();
        std::vector<std::string> expected;
        for (const std::string& error : c.errors) expected.push_back(m_files.user + error);
        EXPECT_EQ(m_problems.errors, expected) << All(m_problems.errors);
        EXPECT_EQ(settings.discoveryPort, c.port);
        // Shows that the key on the indented line of the second case was not taken; a Settings
        // made without loading holds the default to compare with.
        EXPECT_EQ(settings.discoveryKey, Settings{}.discoveryKey);
    }
}

// A settings file is used only when the open file is a regular file of at most 64 KiB; anything
// else is an error and none of its values is taken. A FIFO without a writer must not hang.
TEST_F(SettingsFilesTest, OnlyARegularFileOfAtMost64KiBIsUsed) {
    // The two files set different ports, so the loaded port tells which was used: 17002 for the
    // user file, 17001 when it was refused.
    Write(m_files.system, "[discovery]\nport = 17001\n");
    const std::string good = "[discovery]\nport = 17002\n";
    // A valid file padded with comment lines to `size` bytes.
    auto padded = [&](std::size_t size) {
        std::string text = good;
        // Lines of 100 bytes are added while more than 100 are missing, then one line of exactly
        // the rest, newline included. For 65536: 25 bytes of settings, 655 lines of 100 and a last
        // one of 11. All stay under the 198-character limit, so only the size of the file can be
        // at fault.
        while (text.size() < size) {
            const std::size_t left = size - text.size();
            text +=
                left > 100 ? "#" + std::string(98, '-') + "\n" : std::string(left - 1, '#') + "\n";
        }
        return text;
    };
    struct Case {
        const char* what;
        // Returns void because ASSERT_EQ needs that. A failed assertion in it ends the function
        // only, and the test goes on to load.
        std::function<void(const std::string&)> make;
        std::string error;  // after the path; empty: the file is used
    };
    // The links to devices and to a good file show that the check looks at what the path leads to,
    // not at the link. /dev/zero has no end, and /dev/null reads as empty, so without a check of
    // the type it would pass for an empty settings file.
    const Case cases[] = {
        {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         ": not a regular file"},
        {"symlink to /dev/zero",
         [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
         ": not a regular file"},
        {"symlink to /dev/null",
         [](const std::string& path) { fs::create_symlink("/dev/null", path); },
         ": not a regular file"},
        {"folder", [](const std::string& path) { fs::create_directory(path); },
         ": not a regular file"},
        // Fails to open for root too.
        {"symlink to itself", [](const std::string& path) { fs::create_symlink(path, path); },
         ": cannot be read: Too many levels of symbolic links"},
        {"65537 bytes", [&](const std::string& path) { Write(path, padded(65537)); },
         ": larger than 65536 bytes"},
        {"65536 bytes", [&](const std::string& path) { Write(path, padded(65536)); }, ""},
        {"symlink to a good file",
         [&](const std::string& path) {
             Write(path + ".real", good);
             fs::create_symlink(path + ".real", path);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder, a FIFO or a link of the case before would be in the way of the next one.
        // Removing a link leaves its target alone, which matters for the links to devices;
        // removing what is not there is no error.
        fs::remove_all(m_files.user);
        fs::remove(m_files.user + ".real");
        c.make(m_files.user);
        // Checks the padding itself. If it came out short, the file would be accepted all the same
        // and the limit would go untested.
        if (std::string(c.what) == "65536 bytes") {
            ASSERT_EQ(fs::file_size(m_files.user), 65536u);
        }
        const Settings settings = Load();
        if (c.error.empty()) {
            EXPECT_TRUE(m_problems.errors.empty()) << All(m_problems.errors);
            EXPECT_EQ(settings.discoveryPort, 17002);
            continue;
        }
        EXPECT_EQ(m_problems.errors, std::vector<std::string>{m_files.user + c.error});
        EXPECT_EQ(m_problems.errorFiles, std::vector<std::string>{m_files.user});
        EXPECT_EQ(settings.discoveryPort, 17001) << "the system file stays in force";
    }

    // A missing file, or one below a file where a folder should be, is no problem.
    fs::remove_all(m_files.user);
    // Only the problems matter here, so the settings are dropped.
    Load();
    EXPECT_FALSE(m_problems.HasErrors()) << All(m_problems.errors);
    // The system file is a regular file, so a path below it fails with "not a directory" instead
    // of "no such file". Both have to count as a file that is absent.
    m_files.user = m_files.system + "/zelvar.conf";
    Load();
    EXPECT_FALSE(m_problems.HasErrors()) << All(m_problems.errors);
}

// A key or IV of another length than 16 works (discovery and the power library cut, extend or
// zero it alike) but is almost always a typing mistake: the one in force is warned about, with
// where it came from and what becomes of it, never with its value.
TEST_F(SettingsFilesTest, AKeyOrIvOfAnotherLengthIsWarnedAboutWithItsEffect) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::pair<const char*, const char*>> environment;
        std::vector<std::string> warnings;  // "@" stands for the user file's path
    };
    // Lengths are counted in bytes: \xC3\x84 is one character of two bytes, and with the 14
    // letters after it the key has 16 bytes, so no warning. That literal is split after \x84
    // because B to F are hex digits and would be read as part of the escape. In the last case the
    // file's key is short but not in force, so it draws no warning.
    const Case cases[] = {
        {"15-byte key",
         "[discovery]\nkey = ABCDEFGHIJKLMNO\n",
         {},
         {"@:2: discovery.key: a key of 15 bytes is extended with '*' to 16"}},
        {"20-byte key",
         "[discovery]\nkey = ABCDEFGHIJKLMNOPQRST\n",
         {},
         {"@:2: discovery.key: a key of 20 bytes is cut to its first 16"}},
        {"17-byte IV",
         "[discovery]\niv = ABCDEFGHIJKLMNOPQ\n",
         {},
         {"@:2: discovery.iv: an IV of 17 bytes gives the all-zero IV"}},
        {"empty IV",
         "[discovery]\niv =\n",
         {},
         {"@:2: discovery.iv: an IV of 0 bytes gives the all-zero IV"}},
        {"16 bytes each", "[discovery]\nkey = ABCDEFGHIJKLMNOP\niv = ABCDEFGHIJKLMNOP\n", {}, {}},
        {"16 bytes of UTF-8",
         "[discovery]\nkey = \xC3\x84"
         "BCDEFGHIJKLMNO\n",
         {},
         {}},
        {"from the environment",
         "",
         {{"ZELVAR_DISCOVERY_KEY", "ABCDEFGHIJKLMNOPQRST"}, {"ZELVAR_DISCOVERY_IV", "ABC"}},
         {"ZELVAR_DISCOVERY_KEY: a key of 20 bytes is cut to its first 16",
          "ZELVAR_DISCOVERY_IV: an IV of 3 bytes gives the all-zero IV"}},
        {"a 16-byte key in the environment over a short one in the file",
         "[discovery]\nkey = SHORT\n",
         {{"ZELVAR_DISCOVERY_KEY", "ABCDEFGHIJKLMNOP"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(m_files.user, c.file);
        // Set just before the load and unset right after it: the fixture clears variables only
        // around a whole test, and one left set would override the file of the next case.
        for (const auto& [name, value] : c.environment) setenv(name, value, 1);
        Load();
        for (const auto& [name, value] : c.environment) unsetenv(name);
        std::vector<std::string> expected;
        // Takes a copy of each warning because the path is put into it in place of the marker.
        for (std::string warning : c.warnings) {
            if (warning.front() == '@') warning.replace(0, 1, m_files.user);
            expected.push_back(warning);
        }
        EXPECT_EQ(m_problems.warnings, expected);
        EXPECT_FALSE(m_problems.HasErrors()) << All(m_problems.errors);
        // The 15 letters begin every key and IV above that has at least 15 plain letters, so a
        // value cut to its first 16 bytes would be found as well.
        for (const std::string& warning : m_problems.warnings) {
            EXPECT_EQ(warning.find("ABCDEFGHIJKLMNO"), std::string::npos) << warning;
        }
    }
}

TEST_F(SettingsFilesTest, PermissionsThatLetOthersInAreWarnedAbout) {
    const std::string secret = "[power]\ncredential-v1 = c1\n";
    const std::string plain = "[zelvar]\nparallel = 4\n";
    struct Case {
        const char* what;
        // False puts the text in the system file, for which other rules hold.
        bool userFile;
        std::string text;
        mode_t file;
        mode_t folder;
        std::vector<std::string> warnings;
    };
    // Being readable matters only for a user file that holds a secret, being writable for either
    // file whatever it holds. In a sticky folder others cannot rename or delete a file they do not
    // own, so 01777 draws no warning where 0777 does. The last case breaks three rules at once and
    // expects a message for each.
    const Case cases[] = {
        {"private", true, secret, 0600, 0700, {}},
        {"group-writable", true, plain, 0620, 0700, {"writable by others than its owner"}},
        {"world-writable", false, plain, 0602, 0755, {"writable by others than its owner"}},
        {"secret readable", true, secret, 0640, 0700, {"readable by group or others"}},
        {"readable without secret", true, plain, 0644, 0700, {}},
        // The system file has to be readable by the users who run the programs.
        {"system secret readable", false, secret, 0644, 0755, {}},
        {"folder writable", true, plain, 0600, 0777, {"in a folder writable by others"}},
        {"sticky folder", true, plain, 0600, 01777, {}},
        {"everything",
         true,
         secret,
         0666,
         0770,
         {"writable by others", "readable by group", "folder writable"}},
    };
    for (const Case& c : cases) {
        const std::string& path = c.userFile ? m_files.user : m_files.system;
        // Both files go, as one left by an earlier case, such as the system file with mode 0644,
        // would be loaded along with the one under test.
        fs::remove(m_files.user);
        fs::remove(m_files.system);
        Write(path, c.text, c.file);
        chmod(fs::path(path).parent_path().c_str(), c.folder);
        Load();
        EXPECT_FALSE(m_problems.HasErrors()) << c.what << "\n" << All(m_problems.errors);
        for (const std::string& message : m_problems.warnings) {
            // With position 0, rfind can match only at the start, so the check is that the message
            // begins with the path of the file at fault.
            EXPECT_EQ(message.rfind(path, 0), 0u) << c.what << ": " << message;
        }
        // The texts below are only looked for as parts of messages, and one message may match two
        // of them; the count is what rules out extra or merged warnings.
        EXPECT_EQ(m_problems.warnings.size(), c.warnings.size()) << c.what << "\n"
                                                                 << All(m_problems.warnings);
        for (const std::string& warning : c.warnings) {
            EXPECT_TRUE(Mentions(m_problems.warnings, warning)) << c.what << ": " << warning;
        }
        // Back to the mode the constructor set, so that the next case changes only the folder of
        // the file it uses.
        chmod(fs::path(path).parent_path().c_str(), 0700);
    }
}

TEST_F(SettingsFilesTest, DescribeNamesEverySourceAndNoSecret) {
    Write(m_files.user, "[discovery]\nkey = FILE-SECRET-KEY\niv =\n[zelvar]\nparallel = 6\n");
    setenv("ZELVAR_POWER_CREDENTIAL_V2", "ENV-SECRET-CRED", 1);
    const Settings settings = Load();
    // As with ScanAnswerLimit, the argument is the limit to show when no source sets one; the file
    // sets none, so zelvar.limit reads 999.
    const std::vector<SettingView> views = settings.Describe(999);
    // Settings that no source sets are described too, not just the three in the file and the one
    // in the environment.
    ASSERT_EQ(views.size(), 11u);
    for (const SettingView& view : views) {
        // The last two strings are not set by this test; they must not appear in any value either.
        for (const char* secret : {"FILE-SECRET-KEY", "ENV-SECRET-CRED", "K7SX0UJV0DDB2NFI",
                                   "5d2e8c41-7a9b-4f03-b6e2-19c4a8d0f357"}) {
            EXPECT_EQ(view.value.find(secret), std::string::npos) << view.name;
        }
        if (view.secret) {
            EXPECT_TRUE(view.value == "set" || view.value == "not set") << view.name;
        }
    }
    // Returns a copy. ADD_FAILURE does not leave the function, so a missing name still needs a
    // return value: the empty view lets the remaining expectations run.
    auto find = [&](const std::string& name) {
        for (const SettingView& view : views) {
            if (view.name == name) return view;
        }
        ADD_FAILURE() << name;
        return SettingView{};
    };
    EXPECT_EQ(find("discovery.key").value, "set");
    EXPECT_EQ(find("discovery.key").origin.Text(), m_files.user + ":2");
    // The file has a line for the IV, but an empty value counts as not set.
    EXPECT_EQ(find("discovery.iv").value, "not set");
    EXPECT_EQ(find("power.credential-v2").origin.Text(), "environment ZELVAR_POWER_CREDENTIAL_V2");
    EXPECT_EQ(find("power.credential-v1").origin.Text(), "default");
    EXPECT_EQ(find("zelvar.parallel").value, "6");
    EXPECT_EQ(find("zelvar.limit").value, "999");
    EXPECT_EQ(find("discovery.port").value, "16888");
}

TEST(ScanTarget, AddressesAndRanges) {
    struct Case {
        const char* text;
        bool valid;
        const char* first;
        uint32_t count;
    };
    // Up to /30 a range leaves out its first and last address: a /24 has 256 - 2 = 254 from .1 on,
    // a /20 4096 - 2 = 4094. A /31 and a /32 have none to spare and keep all of theirs, 2 and 1.
    // The largest size allowed is 4096, so the 8192 addresses of a /19 are refused.
    const Case cases[] = {
        {"10.2.0.255", true, "10.2.0.255", 1},
        {"10.2.0.0/24", true, "10.2.0.1", 254},
        {"10.2.0.77/24", true, "10.2.0.1", 254},  // host bits cleared
        {"10.2.0.0/20", true, "10.2.0.1", 4094},
        {"10.2.0.4/31", true, "10.2.0.4", 2},
        {"10.2.0.4/32", true, "10.2.0.4", 1},
        {"10.2.0.0/19", false, "", 0},  // larger than allowed
        {"10.2.0.0/33", false, "", 0},
        {"10.2.0.0/", false, "", 0},
        {"10.2.0.0/2x", false, "", 0},
        {"10.2.0", false, "", 0},
        {"host.example", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<ScanTarget> target = ParseScanTarget(c.text, error);
        // ASSERT and not EXPECT, since the lines below read through the optional and may only do
        // so when it holds a target.
        ASSERT_EQ(target.has_value(), c.valid) << c.text << ": " << error;
        if (!c.valid) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(Ipv4Text(target->first), c.first) << c.text;
        EXPECT_EQ(target->count, c.count) << c.text;
        EXPECT_TRUE(target->Contains(target->first));
        EXPECT_TRUE(target->Contains(target->first + c.count - 1));
        EXPECT_FALSE(target->Contains(target->first + c.count));
        EXPECT_FALSE(target->Contains(target->first - 1));
    }
}

TEST(ScanTarget, TheTargetsOfOneScanAreCappedTogether) {
    // Does not use the fixture, so it has to clear the variables itself.
    for (const char* variable : kVariables) unsetenv(variable);
    // Four /20s fit, five do not.
    setenv("ZELVAR_SCAN_TARGETS", "10.0.0.0/20 10.0.16.0/20,10.0.32.0/20, 10.0.48.0/20", 1);
    // The list mixes a blank, a comma and a comma with a blank, and each must separate two
    // targets. Four ranges of 4096 make 16384 addresses, which is still accepted.
    EXPECT_EQ(Settings::FromEnvironment().scanTargets.size(), 4u);
    // Each range is allowed by itself, but together they hold 5 x 4096 = 20480 addresses. The list
    // is then refused as a whole instead of being cut to the first four, and the error names the
    // variable.
    setenv("ZELVAR_SCAN_TARGETS", "10.0.0.0/20 10.0.16.0/20 10.0.32.0/20 10.0.48.0/20 10.0.64.0/20",
           1);
    SettingsProblems problems;
    EXPECT_TRUE(Settings::Load({}, problems).scanTargets.empty());
    EXPECT_TRUE(Mentions(problems.errors, "ZELVAR_SCAN_TARGETS")) << All(problems.errors);
    unsetenv("ZELVAR_SCAN_TARGETS");
}

}  // namespace
}  // namespace zelvar::test
