// The settings: files, environment and their order, the problems each source can have, and what
// `zelvar config` may show of a secret.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/ScanTarget.h"
#include "common/Settings.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

namespace fs = std::filesystem;

const char* const kVariables[] = {
    "ZELVAR_DISCOVERY_KEY",       "ZELVAR_DISCOVERY_IV", "ZELVAR_DISCOVERY_PORT",
    "ZELVAR_SCAN_TARGETS",        "ZELVAR_CACHE_DIR",    "ZELVAR_POWER_CREDENTIAL_V1",
    "ZELVAR_POWER_CREDENTIAL_V2", "ZELVAR_PARALLEL",     "ZELVAR_SCAN_LIMIT"};

bool Mentions(const std::vector<std::string>& messages, const std::string& text) {
    for (const std::string& message : messages) {
        if (message.find(text) != std::string::npos) return true;
    }
    return false;
}

std::string All(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& message : messages) text += message + "\n";
    return text;
}

// A user file and a system file in folders of their own, mode 0700 and files 0600 unless a test
// says otherwise; no settings variable in the environment.
class SettingsFilesTest : public ::testing::Test {
protected:
    SettingsFilesTest() {
        for (const char* variable : kVariables) unsetenv(variable);
        for (const char* folder : {"user", "system"}) {
            fs::create_directory(m_folder.Path() / folder);
            chmod((m_folder.Path() / folder).c_str(), 0700);
        }
        m_files.user = (m_folder.Path() / "user" / "zelvar.conf").string();
        m_files.system = (m_folder.Path() / "system" / "zelvar.conf").string();
    }
    ~SettingsFilesTest() override {
        for (const char* variable : kVariables) unsetenv(variable);
    }

    static void Write(const std::string& path, const std::string& text, mode_t mode = 0600) {
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
    }
    Settings Load() {
        m_messages.clear();
        return Settings::Load(m_files, m_messages);
    }

    TempFolder m_folder;
    SettingsFiles m_files;
    std::vector<std::string> m_messages;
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
    EXPECT_TRUE(m_messages.empty()) << All(m_messages);
    EXPECT_EQ(settings.discoveryKey, "KEY-FROM-FILE");
    EXPECT_EQ(settings.discoveryIv, "IV-FROM-FILE-16");
    EXPECT_EQ(settings.discoveryPort, 17001);
    EXPECT_EQ(settings.scanTargets,
              (std::vector<std::string>{"10.2.0.0/24", "10.3.0.255", "10.4.0.9"}));
    EXPECT_EQ(settings.powerCredentialV1, "c1");
    EXPECT_EQ(settings.powerCredentialV2, "c2");
    EXPECT_EQ(settings.cacheFolder, "/srv/zelvar");
    EXPECT_EQ(settings.parallel, 4);
    EXPECT_EQ(settings.ScanAnswerLimit(10), 500);
    EXPECT_EQ(settings.Origin("discovery.port").Text(), m_files.user + ":5");
    EXPECT_EQ(settings.Origin("discovery.port").source, SettingSource::UserFile);
    // Several targets lines make one list, shown with the first line.
    EXPECT_EQ(settings.Origin("discovery.targets").Text(), m_files.user + ":6");
    EXPECT_EQ(settings.Origin("zelvar.limit").Text(), m_files.user + ":15");
}

TEST_F(SettingsFilesTest, StrongerSourcesWinKeyByKey) {
    Write(m_files.system, "[discovery]\nport = 17001\nkey = system-key\n[zelvar]\nparallel = 2\n");
    Write(m_files.user, "[discovery]\nport = 17002\n");
    setenv("ZELVAR_DISCOVERY_KEY", "env-key", 1);
    Settings settings = Load();
    EXPECT_TRUE(m_messages.empty()) << All(m_messages);
    EXPECT_EQ(settings.discoveryPort, 17002);     // user file over system file
    EXPECT_EQ(settings.discoveryKey, "env-key");  // environment over both files
    EXPECT_EQ(settings.parallel, 2);              // only the system file sets it
    EXPECT_EQ(settings.Origin("discovery.key").Text(), "environment ZELVAR_DISCOVERY_KEY");
    EXPECT_EQ(settings.Origin("zelvar.parallel").source, SettingSource::SystemFile);
    EXPECT_EQ(settings.Origin("discovery.iv").Text(), "default");

    // An option over everything.
    std::string error;
    SettingOrigin option;
    option.source = SettingSource::Option;
    ASSERT_TRUE(settings.Set("discovery.key", "option-key", option, error)) << error;
    EXPECT_EQ(settings.discoveryKey, "option-key");
    EXPECT_EQ(settings.Origin("discovery.key").Text(), "option");
    EXPECT_FALSE(settings.Set("discovery.nothing", "1", option, error));
}

TEST_F(SettingsFilesTest, ABadLineIsToldAndTheWeakerSourceKeepsItsKey) {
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
          "folder = relative/path\n"                // 10: bad value
          "limit = 0\n"                             // 11: out of range
              + std::string(300, 'x') + " = 1\n");  // 12: too long
    setenv("ZELVAR_DISCOVERY_PORT", "99999", 1);
    const Settings settings = Load();
    EXPECT_EQ(settings.discoveryPort, 17001) << "bad in user file and environment";
    EXPECT_EQ(settings.scanTargets, std::vector<std::string>{"10.9.0.0/24"});
    EXPECT_EQ(settings.parallel, 8);
    EXPECT_EQ(settings.cacheFolder, "");
    EXPECT_EQ(settings.ScanAnswerLimit(10), 10);
    for (int line : {2, 4, 5, 8, 9, 11, 12}) {
        EXPECT_TRUE(Mentions(m_messages, m_files.user + ":" + std::to_string(line) + ": "))
            << line << "\n"
            << All(m_messages);
    }
    for (int line : {3, 7}) {
        EXPECT_FALSE(Mentions(m_messages, m_files.user + ":" + std::to_string(line) + ": "))
            << line;
    }
    EXPECT_TRUE(Mentions(m_messages, "ZELVAR_DISCOVERY_PORT"));
}

TEST_F(SettingsFilesTest, AnUnreadableFileLeavesEveryKeyToTheNextSource) {
    Write(m_files.system, "[discovery]\nport = 17001\n");
    fs::create_directory(m_files.user);  // a folder where the file should be
    const Settings settings = Load();
    EXPECT_EQ(settings.discoveryPort, 17001);
    ASSERT_EQ(m_messages.size(), 1u) << All(m_messages);
    EXPECT_NE(m_messages[0].find("cannot read " + m_files.user), std::string::npos);

    // A missing file is no problem.
    fs::remove(m_files.user);
    Load();
    EXPECT_TRUE(m_messages.empty()) << All(m_messages);
}

TEST_F(SettingsFilesTest, PermissionsThatLetOthersInAreWarnedAbout) {
    const std::string secret = "[power]\ncredential-v1 = c1\n";
    const std::string plain = "[zelvar]\nparallel = 4\n";
    struct Case {
        const char* what;
        bool userFile;
        std::string text;
        mode_t file;
        mode_t folder;
        std::vector<std::string> warnings;
    };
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
        fs::remove(m_files.user);
        fs::remove(m_files.system);
        Write(path, c.text, c.file);
        chmod(fs::path(path).parent_path().c_str(), c.folder);
        Load();
        std::vector<std::string> warnings;
        for (const std::string& message : m_messages) {
            EXPECT_EQ(message.rfind("warning: " + path, 0), 0u) << c.what << ": " << message;
        }
        EXPECT_EQ(m_messages.size(), c.warnings.size()) << c.what << "\n" << All(m_messages);
        for (const std::string& warning : c.warnings) {
            EXPECT_TRUE(Mentions(m_messages, warning)) << c.what << ": " << warning;
        }
        chmod(fs::path(path).parent_path().c_str(), 0700);
    }
}

TEST_F(SettingsFilesTest, DescribeNamesEverySourceAndNoSecret) {
    Write(m_files.user, "[discovery]\nkey = FILE-SECRET-KEY\niv =\n[zelvar]\nparallel = 6\n");
    setenv("ZELVAR_POWER_CREDENTIAL_V2", "ENV-SECRET-CRED", 1);
    const Settings settings = Load();
    const std::vector<SettingView> views = settings.Describe(999);
    ASSERT_EQ(views.size(), 9u);
    for (const SettingView& view : views) {
        for (const char* secret : {"FILE-SECRET-KEY", "ENV-SECRET-CRED", "K7PX2MWQ9RTL4VHN",
                                   "5d2e8c41-7a9b-4f03-b6e2-19c4a8d0f357"}) {
            EXPECT_EQ(view.value.find(secret), std::string::npos) << view.name;
        }
        if (view.secret) {
            EXPECT_TRUE(view.value == "set" || view.value == "not set") << view.name;
        }
    }
    auto find = [&](const std::string& name) {
        for (const SettingView& view : views) {
            if (view.name == name) return view;
        }
        ADD_FAILURE() << name;
        return SettingView{};
    };
    EXPECT_EQ(find("discovery.key").value, "set");
    EXPECT_EQ(find("discovery.key").origin.Text(), m_files.user + ":2");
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
    for (const char* variable : kVariables) unsetenv(variable);
    // Four /20s fit, five do not.
    setenv("ZELVAR_SCAN_TARGETS", "10.0.0.0/20 10.0.16.0/20,10.0.32.0/20, 10.0.48.0/20", 1);
    EXPECT_EQ(Settings::FromEnvironment().scanTargets.size(), 4u);
    setenv("ZELVAR_SCAN_TARGETS", "10.0.0.0/20 10.0.16.0/20 10.0.32.0/20 10.0.48.0/20 10.0.64.0/20",
           1);
    std::vector<std::string> messages;
    EXPECT_TRUE(Settings::Load({}, messages).scanTargets.empty());
    EXPECT_TRUE(Mentions(messages, "ZELVAR_SCAN_TARGETS")) << All(messages);
    unsetenv("ZELVAR_SCAN_TARGETS");
}

}  // namespace
}  // namespace zelvar::test
