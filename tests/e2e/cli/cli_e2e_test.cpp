// The zelvar command line, run as a program on caches in temporary folders: every command, its
// exit codes, its JSON documents, and that a refused command leaves the cache as it was.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/JsonPtr.h"
#include "common/Utf.h"
#include "devices/DeviceCache.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/CliRun.h"
#include "tests/support/ReadOnlyRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TimeZoneScope.h"

namespace zelvar::test {
namespace {

using test::CliResult;
using test::CliSetup;
using test::Differences;
using test::ExecSql;
using test::FolderDigest;
using test::QuerySql;
using test::ReadBytes;
using test::RunCli;
using test::RunWithReadOnly;
using test::Serials;
using test::SqlRows;
using test::TempFolder;
using test::TimeZoneScope;
using test::WriteBytes;

using Json = JsonPtr;

// Text that is no JSON gives an empty holder. The cJSON lookups accept null, so such a failure
// shows up as a failed comparison further on. Pointers taken from the document are valid only as
// long as the holder lives.
Json Parse(const std::string& text) { return Json(cJSON_Parse(text.c_str())); }

// Keeps the order of the document, so comparing with a list checks the order of the members as
// well as their names. A null object gives an empty list.
std::vector<std::string> Keys(const cJSON* object) {
    std::vector<std::string> keys;
    for (const cJSON* item = object != nullptr ? object->child : nullptr; item != nullptr;
         item = item->next) {
        keys.push_back(item->string != nullptr ? item->string : "");
    }
    return keys;
}

// A missing member, a null object and a value of another type all give the marker text. An empty
// string stays distinct from them, which matters for agentVersion, where "" is a real value.
std::string Text(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : "<not a string>";
}

// A null array gives an empty list, because the cJSON loop macro checks for null.
std::vector<std::string> Strings(const cJSON* array) {
    std::vector<std::string> texts;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, array) {
        texts.push_back(cJSON_IsString(item) ? item->valuestring : "<not a string>");
    }
    return texts;
}

// The members of a device in the order they are printed, the same for add, show and list.
const std::vector<std::string> kDeviceKeys = {"sn",           "ip",   "manufacturer", "model",
                                              "agentVersion", "tags", "lastActivity"};

// A stderr that names the problem in one line.
void ExpectOneErrorLine(const CliResult& result) {
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest.
    EXPECT_EQ(result.err.rfind("zelvar: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// gtest makes a new fixture for each test, so each one starts in an empty folder. Commands run in
// that folder, and relative names such as bad.csv are files in it.
class CliTest : public ::testing::Test {
protected:
    // The commands find this file without a --cache option, so what a test stores here is what
    // they work on.
    std::filesystem::path Db() const { return m_folder.File("cache.db"); }
    // A new object for each use, so what a test reads comes from the file and not from an object
    // that was open before the command ran.
    DeviceCache Cache() const { return DeviceCache(Db().string()); }
    CliResult Run(const std::vector<std::string>& arguments) const {
        return RunCli(m_folder.Path(), arguments);
    }
    // A failed load is recorded, and the map is returned anyway. Pointers from Find on the
    // returned temporary are valid only within the same expression.
    DeviceMap Cached() const {
        DeviceMap devices;
        EXPECT_TRUE(Cache().Load(devices));
        return devices;
    }
    // The devices as a zelvar command leaves them: stored and folded into the file.
    void Seed(const std::vector<DeviceInfo>& devices) const {
        // An ASSERT here leaves only this helper, and the test that called it goes on. Folding
        // comes second because StoreBatch alone leaves the rows in the log, and tests that compare
        // folder digests need the files settled before the first digest.
        ASSERT_TRUE(Cache().StoreBatch(devices));
        ASSERT_TRUE(Cache().FoldLog());
    }

    TempFolder m_folder;
};

TEST_F(CliTest, VersionAndEveryHelpSucceed) {
    const CliResult version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // Compared whole, line end included, so that nothing else may appear on stdout.
    EXPECT_EQ(version.out, "zelvar 1.01.1001\n");
    for (const char* command :
         {"list", "show", "add", "tag", "delete", "export", "import", "refresh", "config"}) {
        const CliResult help = Run({command, "--help"});
        EXPECT_EQ(help.exitCode, 0) << command;
        EXPECT_NE(help.out.find("Examples:"), std::string::npos) << command;
        // The help must show the command as it is typed, with the program name before it.
        EXPECT_NE(help.out.find(std::string("zelvar ") + command), std::string::npos) << command;
    }
    EXPECT_FALSE(std::filesystem::exists(Db())) << "help must not touch the cache";
}

// -V is --version; zelvar help [COMMAND] prints what --help prints; a usage error names the help
// of the command whose arguments are wrong, or zelvar --help when no command was recognised.
TEST_F(CliTest, HelpVersionAndUsageErrorsPointAtTheRightHelp) {
    const struct {
        // Run as they stand, so an empty list is the program started with no arguments at all.
        std::vector<std::string> arguments;
        std::vector<std::string> sameOutAs;  // a run whose stdout this one repeats, if any
        int exitCode;
        const char* errHas;  // in stderr, or nullptr for none
    } cases[] = {
        {{"-V"}, {"--version"}, 0, nullptr},
        {{"help"}, {"--help"}, 0, nullptr},
        {{"help", "list"}, {"list", "--help"}, 0, nullptr},
        {{"help", "tag"}, {"tag", "--help"}, 0, nullptr},
        {{"help", "power"}, {"power", "--help"}, 0, nullptr},
        {{"help", "help"}, {"help", "--help"}, 0, nullptr},
        {{"--quiet", "help", "export"}, {"export", "--help"}, 0, nullptr},
        {{"help", "frobnicate"}, {}, 2, "unknown command \"frobnicate\"; the commands are list, "},
        {{"help", "list", "extra"}, {}, 2, "(see zelvar help --help)"},
        {{"tag", "SN1"}, {}, 2, "(see zelvar tag --help)\n"},
        {{"list", "a", "b"}, {}, 2, "(see zelvar list --help)\n"},
        {{"add", "SN2", "10.0.0.2", "--image", "v3"}, {}, 2, "(see zelvar add --help)\n"},
        {{"export", "--format", "xml"}, {}, 2, "(see zelvar export --help)\n"},
        {{"--cache", "c.db", "show"}, {}, 2, "(see zelvar show --help)\n"},
        {{"frobnicate"}, {}, 2, "(see zelvar --help)\n"},
        {{}, {}, 2, "(see zelvar --help)\n"},
        {{"--bogus"}, {}, 2, "(see zelvar --help)\n"},
    };
    for (const auto& c : cases) {
        const std::string shown = ::testing::PrintToString(c.arguments);
        const CliResult result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << shown << result.err;
        // An empty list means there is no run to compare with, as in the error cases.
        if (!c.sameOutAs.empty()) {
            const CliResult same = Run(c.sameOutAs);
            EXPECT_EQ(same.exitCode, 0) << shown;
            // Without this, two runs that both print nothing would count as equal.
            EXPECT_FALSE(same.out.empty()) << shown;
            EXPECT_EQ(result.out, same.out) << shown;
        }
        if (c.errHas == nullptr) {
            EXPECT_EQ(result.err, "") << shown;
        } else {
            // Errors must be a single line even when they name the help to read, which is why some
            // expected texts end with the line break.
            ExpectOneErrorLine(result);
            EXPECT_NE(result.err.find(c.errHas), std::string::npos) << shown << result.err;
        }
    }
    // Under --json the help is the document's "help" member.
    const Json help = Parse(Run({"--json", "help", "tag"}).out);
    // The member holds exactly the text that the plain help prints, including its last line break.
    EXPECT_EQ(Text(help.get(), "help"), Run({"tag", "--help"}).out);
    EXPECT_FALSE(std::filesystem::exists(Db())) << "help must not touch the cache";
}

TEST_F(CliTest, UsageErrorsAndBadInputExit2AndChangeNothing) {
    // Gives the rows below something to collide with: a known serial, and the tags "lab;" whose 4
    // characters count towards the length of an append.
    Seed({DeviceInfo{.sn = u"SN1", .tags = u"lab;", .ip = u"10.0.0.1"}});
    const auto before = FolderDigest(m_folder.Path());
    // Mixes errors of the command line with errors that show only once the cache is read, such as
    // the known serial and the append that gets too long. Both kinds end with exit code 2.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"list", "a", "b"},
        {"show"},
        {"add", "SN2"},
        {"add", "SN2", "192.168.1.300"},
        {"add", "SN2", "192.168.1"},
        {"add", "SN2", "1.2.3.4.5"},
        {"add", "SN2", "10.0.0.1 "},
        {"add", "SN2", "10.0.0.1", "--image", "v3"},
        {"add", "", "10.0.0.1"},
        {"add", "SN1", "10.0.0.9"},  // known serial without --replace
        {"tag", "SN1", "", "--append"},
        {"tag", "SN1", std::string(151, 'x')},
        {"tag", "SN1", std::string(147, 'x'), "--append"},  // "lab;" + 147 is 151
        {"export", "--format", "xml"},
        {"import", "no-such-file.csv"},
        {"--bogus", "list"},
    };
    for (const auto& arguments : cases) {
        std::string shown;
        for (const auto& a : arguments) shown += a + " ";
        const CliResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 2) << shown << result.err;
        ExpectOneErrorLine(result);
        // Compared after each command rather than once at the end, so a failure names the command
        // that changed something.
        EXPECT_EQ(FolderDigest(m_folder.Path()), before) << shown;
    }
}

// A writing command folds the log once it is done, whatever its exit code, when it reached the
// cache; one refused before that, and every reading command, leave the log as it was. The log
// here is another program's write that it has not folded yet.
TEST_F(CliTest, AWritingCommandFoldsTheLogOnceItReachedTheCache) {
    // A log file that is not there counts as 0 bytes. Folding may leave an empty log or none, and
    // both are accepted.
    const auto logBytes = [&] {
        const std::filesystem::path log = Db().string() + "-wal";
        return std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0;
    };
    // The header is wrong, so the import fails on its file before it reaches the cache, and the
    // log has to stay.
    WriteBytes(m_folder.File("bad.csv"), "not,the,header\n");
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        bool folded;
    } cases[] = {
        {{"add", "SN2", "10.0.0.2"}, 0, true},
        {{"add", "SN1", "10.0.0.9"}, 2, true},  // known serial: refused in the write
        {{"tag", "SN1", std::string(147, 'x'), "--append"}, 2, true},  // too long with "lab;"
        {{"tag", "SN9", "x"}, 1, true},
        {{"delete", "SN1"}, 0, true},
        {{"import", "bad.csv"}, 2, false},
        {{"add", "SN2", "192.168.1.300"}, 2, false},
        {{"list"}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
        // The database, its log and its shared memory file belong together in SQLite, so all three
        // go. A log left over from the last case must not meet a new database.
        std::filesystem::remove(Db());
        std::filesystem::remove(Db().string() + "-wal");
        std::filesystem::remove(Db().string() + "-shm");
        Seed({DeviceInfo{.sn = u"SN1", .tags = u"lab;", .ip = u"10.0.0.1"}});
        // Stored without folding, so SN7 stands in the log while SN1 is already in the main file.
        ASSERT_TRUE(Cache().StoreBatch({DeviceInfo{.sn = u"SN7", .ip = u"10.0.0.7"}}));
        const auto before = logBytes();
        // Guards the premise of the case: with an empty log, "folded" and "left alone" would look
        // the same.
        ASSERT_GT(before, 0u);

        const CliResult result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        if (c.folded) {
            EXPECT_EQ(logBytes(), 0u);
        } else {
            // The exact size, not merely more than zero, so that a command which added to the log
            // is noticed too.
            EXPECT_EQ(logBytes(), before);
        }
        // Comes after the log was measured, because it opens the cache itself. The other program's
        // row must be readable whether it was folded or is still in the log.
        EXPECT_TRUE(Cached().Find(u"SN7") != nullptr);
    }
}

TEST_F(CliTest, AddShowTagDeleteWithJsonDocuments) {
    // Here --json stands before the command, and further down after it. Both places have to work.
    CliResult added = Run({"--json", "add", "SN1", "10.0.0.1", "--tags", "lab"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    Json document = Parse(added.out);
    ASSERT_TRUE(document) << added.out;
    EXPECT_EQ(Keys(document.get()), (std::vector<std::string>{"device", "replaced"}));
    // Points into the document, so it must not be used once the document is replaced further down.
    const cJSON* device = cJSON_GetObjectItemCaseSensitive(document.get(), "device");
    EXPECT_EQ(Keys(device), kDeviceKeys);
    // A single blank stands for a v2 image and an empty string for v1, so the two must not be
    // trimmed into one another.
    EXPECT_EQ(Text(device, "agentVersion"), " ");  // v2 unless told otherwise
    // Tags are stored with a semicolon after each one: "lab" becomes "lab;".
    EXPECT_EQ(Text(device, "tags"), "lab;");
    EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(document.get(), "replaced")));

    // Given in capitals to show that the image name is accepted in either case. It is displayed as
    // v1 below.
    added = Run({"add", "SN2", "10.0.0.2", "--image", "V1"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.out, "SN2 has been added.\n");

    const CliResult shown = Run({"show", "SN2", "--json"});
    ASSERT_EQ(shown.exitCode, 0);
    document = Parse(shown.out);
    EXPECT_EQ(Keys(document.get()), kDeviceKeys);
    EXPECT_EQ(Text(document.get(), "agentVersion"), "");
    const CliResult details = Run({"show", "SN2"});
    EXPECT_NE(details.out.find("Image Version:      v1"), std::string::npos) << details.out;

    // Appending works on the stored form: "lab;" and "spare" give "lab;spare;". Without --append
    // the new text takes the place of the old.
    EXPECT_EQ(Run({"tag", "SN1", "spare", "--append"}).exitCode, 0);
    EXPECT_EQ(Cached().Find(u"SN1")->tags, u"lab;spare;");
    EXPECT_EQ(Run({"tag", "SN1", "a;b"}).exitCode, 0);
    EXPECT_EQ(Cached().Find(u"SN1")->tags, u"a;b;");
    // An empty text clears the tags. Together with --append the same text is a usage error, as an
    // earlier test shows.
    EXPECT_EQ(Run({"tag", "SN1", ""}).exitCode, 0);
    EXPECT_EQ(Cached().Find(u"SN1")->tags, u"");

    // One serial is known and one is not. The known one is deleted all the same, and exit code 1
    // together with the notFound list tells a script that the work was done in part.
    const CliResult deleted = Run({"--json", "delete", "SN1", "NOPE"});
    EXPECT_EQ(deleted.exitCode, 1);
    document = Parse(deleted.out);
    EXPECT_EQ(Strings(cJSON_GetObjectItemCaseSensitive(document.get(), "deleted")),
              std::vector<std::string>{"SN1"});
    EXPECT_EQ(Strings(cJSON_GetObjectItemCaseSensitive(document.get(), "notFound")),
              std::vector<std::string>{"NOPE"});
    ExpectOneErrorLine(deleted);
    EXPECT_EQ(Serials(Cached()), std::vector<std::u16string>{u"SN2"});
}

TEST_F(CliTest, UnknownSerialExits1) {
    Seed({DeviceInfo{.sn = u"SN1", .ip = u"10.0.0.1"}});
    const auto before = FolderDigest(m_folder.Path());
    // The first list names its type so that the loop can deduce it for the plain braces after it.
    // "sn1" is there because serials are compared with their case: SN1 exists, but it is another
    // serial.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"show", "SN9"},
                                                      {"tag", "SN9", "x"},
                                                      {"delete", "SN9"},
                                                      {"show", "sn1"}}) {
        const CliResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 1) << arguments[0];
        ExpectOneErrorLine(result);
    }
    // tag and delete do open the cache for writing. The digest still matches, since no row changes
    // and the log was folded beforehand.
    EXPECT_EQ(FolderDigest(m_folder.Path()), before);
}

// --replace empties what Add Device does not set and keeps the tags the administrator gave the
// device, unless --tags says otherwise.
TEST_F(CliTest, ReplaceEmptiesWhatAddDeviceDoesNotSetAndKeepsTheTags) {
    // Three different wishes: no option keeps "old;", a new text replaces it, and an empty text
    // clears it. An absent option therefore must not be treated like an empty one.
    const struct {
        std::vector<std::string> tagOption;
        std::u16string tags;
    } cases[] = {
        {{}, u"old;"},
        {{"--tags", "new"}, u"new;"},
        {{"--tags", ""}, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tagOption.empty() ? "no --tags" : "--tags " + c.tagOption.back());
        // The row is stored again in each pass, because the pass before has replaced it. Every
        // field that add cannot set has a value here, so that emptying it can be seen.
        Seed({DeviceInfo{.sn = u"SN1",
                         .tags = u"old;",
                         .ip = u"10.0.0.1",
                         .model = u"ZX-1",
                         .manufacturer = u"Zelvar",
                         .lastActivity = u"2024-05-06 07:08:09"}});
        std::vector<std::string> arguments = {"--json", "add", "SN1", "10.0.0.7", "--replace"};
        arguments.insert(arguments.end(), c.tagOption.begin(), c.tagOption.end());
        const CliResult result = Run(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const Json document = Parse(result.out);
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(document.get(), "replaced")));
        // Model, manufacturer and last activity are left at their defaults, so comparing whole
        // devices proves that they were emptied. The agent version becomes the blank of a v2 image
        // although the old row had none.
        const DeviceInfo expected{
            .sn = u"SN1", .tags = c.tags, .ip = u"10.0.0.7", .agentVersion = u" "};
        EXPECT_EQ(*Cached().Find(u"SN1"), expected);
        EXPECT_EQ(Text(cJSON_GetObjectItemCaseSensitive(document.get(), "device"), "tags"),
                  ToUtf8(c.tags));
    }
}

TEST_F(CliTest, ListUsesTheWindowsSearchRule) {
    // Stored out of order, so the order in the results must come from the command.
    Seed({DeviceInfo{.sn = u"X10", .ip = u"10.0.0.1"},
          DeviceInfo{.sn = u"B1", .tags = u"rack10;", .ip = u"10.0.0.2"},
          DeviceInfo{.sn = u"A9", .ip = u"10.0.0.3"},
          DeviceInfo{.sn = u"a1", .tags = u"lab;", .ip = u"10.0.0.4"}});
    // The serials come sorted with capitals before small letters, so "a1" is last. "10" finds X10
    // by its serial and B1 by its tag rack10. All four addresses begin with 10 as well, yet A9 and
    // a1 are not found, so addresses are not searched. "x10" finds nothing because case counts.
    const struct {
        const char* text;
        std::vector<std::string> serials;
    } cases[] = {
        {"", {"A9", "B1", "X10", "a1"}},
        {"10", {"B1", "X10"}},
        {"x10", {}},
        {"lab", {"a1"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"list", "--json"};
        // The empty text stands for no search argument at all.
        if (*c.text != '\0') arguments.push_back(c.text);
        const CliResult result = Run(arguments);
        ASSERT_EQ(result.exitCode, 0) << c.text;
        const Json document = Parse(result.out);
        EXPECT_EQ(Keys(document.get()), std::vector<std::string>{"devices"});
        std::vector<std::string> serials;
        const cJSON* device = nullptr;
        cJSON_ArrayForEach(device, cJSON_GetObjectItemCaseSensitive(document.get(), "devices")) {
            EXPECT_EQ(Keys(device), kDeviceKeys);
            serials.push_back(Text(device, "sn"));
        }
        EXPECT_EQ(serials, c.serials) << c.text;
    }
    const CliResult table = Run({"list", "10"});
    EXPECT_NE(table.out.find("Total 2 Devices\n"), std::string::npos) << table.out;
    // The count is the last line, ended like every other line, for `| tail -1` and friends.
    EXPECT_TRUE(table.out.ends_with("\nTotal 2 Devices\n")) << table.out;
}

TEST_F(CliTest, ImportRefusesABadFileAndNamesEveryBadLine) {
    Seed({DeviceInfo{.sn = u"KEEP", .tags = u"kept;", .ip = u"10.0.0.1"}});
    WriteBytes(m_folder.File("bad.csv"),
               "serial,ip,manufacturer,model,agent_version,tags,last_activity\r\n"  // 1
               "A,10.0.0.1,,,,,\r\n"                                                // 2 good
               ",10.0.0.2,,,,,\r\n"                                                 // 3 no serial
               "B,10.0.0.300,,,,,\r\n"                                              // 4 address
               "A,10.0.0.3,,,,,\r\n"                                                // 5 repeat
               "C,10.0.0.4,,,,\r\n"                                                 // 6 columns
               "D,10.0.0.5,,,,,2024-02-30 10:00:00\r\n"                             // 7 time
               "\"E\nF\",10.0.0.6,,,,,\r\n"                                         // 8-9 good
               "KEEP,10.0.0.9,,,,,\r\n");                                           // 10 good
    const auto before = FolderDigest(m_folder.Path());
    // With and without --dry-run the outcome has to be the same, so a dry run can be relied on to
    // predict a refusal.
    for (const bool dryRun : {false, true}) {
        std::vector<std::string> arguments = {"import", "bad.csv"};
        if (dryRun) arguments.push_back("--dry-run");
        const CliResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 2);
        for (const char* line : {"line 3:", "line 4:", "line 5:", "line 6:", "line 7:"}) {
            EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
        }
        // Good lines must not be named. The colon is part of the search, so a number is matched to
        // its end.
        for (const char* line : {"line 2:", "line 8:", "line 9:", "line 10:"}) {
            EXPECT_EQ(result.err.find(line), std::string::npos) << line << "\n" << result.err;
        }
        // Nothing is imported from a file with any bad line, not even the good records before the
        // first error.
        EXPECT_EQ(FolderDigest(m_folder.Path()), before);
    }
    const CliResult json = Run({"--json", "import", "bad.csv"});
    const Json document = Parse(json.out);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(document.get(), "errors")), 5);
}

TEST_F(CliTest, ExportImportedIntoAnEmptyCacheGivesTheSameRows) {
    // Fills the fields with what CSV handles worst: a comma and a quote in the serial, a line
    // break in the tags, letters outside ASCII, and an agent version that is a single blank.
    const DeviceInfo odd{.sn = u"S,N\"1",
                         .tags = u"a b;\"q\";\nline2;",
                         .ip = u"10.0.0.1",
                         .agentVersion = u" ",
                         .model = u"Z\u00e9-1 \u6f22",
                         .manufacturer = u"Zelvar, Inc.",
                         .lastActivity = u"2024-05-06 07:08:09"};
    const DeviceInfo plain{
        .sn = u"SN2", .tags = u"lab;", .ip = u"192.168.0.2", .agentVersion = u"2.1.0"};
    // The blanks around "spaced" belong to the value, so neither export nor import may trim them.
    Seed({odd, plain, DeviceInfo{.sn = u"SN3", .ip = u"10.0.0.3", .manufacturer = u" spaced "}});
    // Read back from the cache instead of reusing the values above, so both sides of the later
    // comparison have passed through storage.
    const DeviceMap original = Cached();

    ASSERT_EQ(Run({"export", "devices.csv"}).exitCode, 0);
    const std::string csv = ReadBytes(m_folder.File("devices.csv"));
    EXPECT_EQ(csv.rfind("serial,ip,manufacturer,model,agent_version,tags,last_activity\r\n", 0),
              0u);

    TempFolder other;
    std::filesystem::copy_file(m_folder.File("devices.csv"), other.File("devices.csv"));
    // A dry run reports what it would add, and succeeds. The load below checks that none of it was
    // stored.
    const CliResult dry = RunCli(other.Path(), {"--json", "import", "devices.csv", "--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(Parse(dry.out).get(), "added")),
              3);
    DeviceMap none;
    EXPECT_TRUE(DeviceCache(other.File("cache.db").string()).Load(none));
    EXPECT_TRUE(none.Empty()) << "a dry run writes nothing";

    const CliResult imported = RunCli(other.Path(), {"import", "devices.csv"});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    DeviceMap copy;
    ASSERT_TRUE(DeviceCache(other.File("cache.db").string()).Load(copy));
    // An empty list of differences means that the same rows exist on both sides with equal fields.
    EXPECT_EQ(Differences(original, copy), std::vector<std::string>{});
    // Without a file name the export goes to stdout. It must repeat the first file byte for byte,
    // so exporting and importing in turn does not drift.
    EXPECT_EQ(RunCli(other.Path(), {"export"}).out, csv);

    // Importing again replaces every row.
    const CliResult again = RunCli(other.Path(), {"--json", "import", "devices.csv"});
    // The second import meets its own rows, so all three move from "added" to "replaced" and
    // nothing is refused as a known serial, unlike add without --replace.
    EXPECT_EQ(
        cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(Parse(again.out).get(), "replaced")),
        3);
    const CliResult json = Run({"export", "--format", "json"});
    EXPECT_EQ(
        cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(Parse(json.out).get(), "devices")), 3);
}

TEST_F(CliTest, ACacheThatIsNotADatabaseExits3AndStaysAsItWas) {
    WriteBytes(Db(), "not a database, just text\n");
    // A good file, so that the import fails because of the cache and not because of its input.
    WriteBytes(m_folder.File("one.csv"),
               "serial,ip,manufacturer,model,agent_version,tags,last_activity\nA,10.0.0.1,,,,,\n");
    const auto before = FolderDigest(m_folder.Path());
    // Reading and writing commands alike. The last row names the same file through --cache and
    // asks for JSON, which it must put last for the check in the loop.
    const std::vector<std::vector<std::string>> cases = {
        {"list"},
        {"show", "A"},
        {"add", "A", "10.0.0.1"},
        {"tag", "A", "x"},
        {"delete", "A"},
        {"export"},
        {"import", "one.csv"},
        {"--cache", "cache.db", "list", "--json"},
    };
    for (const auto& arguments : cases) {
        const CliResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 3) << arguments[0] << result.err;
        ExpectOneErrorLine(result);
        if (arguments.back() == "--json") {
            // A script reading the JSON document gets one that tells the failure.
            const Json document = Parse(result.out);
            const cJSON* error = cJSON_GetObjectItemCaseSensitive(document.get(), "error");
            EXPECT_EQ(Keys(document.get()), std::vector<std::string>{"error"}) << result.out;
            // cJSON_GetNumberValue gives NaN for a missing or non-numeric member, and NaN equals
            // nothing, so this also fails if the member is absent.
            EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(error, "exitCode")), 3);
        } else {
            // Without --json a failure leaves stdout empty, so a pipe behind the command receives
            // no half-made data.
            EXPECT_TRUE(result.out.empty()) << result.out;
        }
    }
    EXPECT_EQ(FolderDigest(m_folder.Path()), before);
}

TEST_F(CliTest, ACacheInAReadOnlyFolderRefusesChangesWithExit3) {
    Seed({DeviceInfo{.sn = u"A", .ip = u"10.0.0.1"}});
    const auto before = FolderDigest(m_folder.Path());
    // The exit codes are gathered into one string while the folder is read-only and judged
    // outside, where a failure shows at once which command was different.
    const auto outcome = RunWithReadOnly(m_folder.Path(), [&] {
        std::string codes;
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"add", "B", "10.0.0.2"},
              {"tag", "A", "x"},
              {"delete", "A"}}) {
            codes += std::to_string(RunCli(m_folder.Path(), arguments).exitCode);
        }
        return codes;
    });
    // An empty outcome means that the folder could not be made read-only, so the commands prove
    // nothing here and the test is skipped.
    if (!outcome) {
        GTEST_SKIP() << "the folder cannot be made read-only here";
    }
    EXPECT_EQ(*outcome, "333");
    EXPECT_EQ(FolderDigest(m_folder.Path()), before);
}

// Every command that names a device finds the row of its 8-bit serial number (CAF\xC9, written
// by another tool): a change of one column keeps the row's bytes, a whole replacement rewrites
// it in UTF-8, and no command leaves a second row beside it.
TEST_F(CliTest, AnEightBitRowIsOneDeviceForEveryCommand) {
    // 434146C9 is the serial with its single byte C9, and 434146C389 is the same serial in UTF-8,
    // where that letter takes two bytes. Only add with --replace moves the row from the first form
    // to the second, and it keeps "old;" as no --tags is given.
    const struct {
        std::vector<std::string> arguments;
        SqlRows expected;
    } cases[] = {
        {{"tag", "CAF\xC3\x89", "x;"}, {{"434146C9", "x;"}}},
        {{"delete", "CAF\xC3\x89"}, {}},
        {{"show", "CAF\xC3\x89"}, {{"434146C9", "old;"}}},
        {{"add", "CAF\xC3\x89", "10.0.0.2", "--replace"}, {{"434146C389", "old;"}}},
        {{"list", "\xC3\x89"}, {{"434146C9", "old;"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        std::filesystem::remove(Db());
        // Written with SQL because the cache class is not the tool being imitated. The cast stores
        // the byte C9 as text although it is not valid UTF-8.
        ASSERT_TRUE(
            ExecSql(Db(),
                    "CREATE TABLE DEVICEINFO(SN CHAR(50) PRIMARY KEY NOT NULL,IP CHAR(20) "
                    "NOT NULL,MANUFACTURER TEXT,MODEL TEXT,AGENTVER CHAR(40),TAGS "
                    "CHAR(150),LASTACTIVITY INT);"
                    "INSERT INTO DEVICEINFO VALUES(CAST(X'434146C9' AS TEXT),'10.0.0.1','','','',"
                    "'old;',NULL);"));
        const CliResult result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // hex() shows the stored bytes without any conversion. Comparing the full result also
        // catches a second row under the UTF-8 spelling.
        EXPECT_EQ(QuerySql(Db(), "SELECT hex(SN), TAGS FROM DEVICEINFO"), c.expected);
        if (c.arguments.front() == "show" || c.arguments.front() == "list") {
            // Whatever the stored form is, the output must be UTF-8, the spelling the user typed.
            EXPECT_NE(result.out.find("CAF\xC3\x89"), std::string::npos) << result.out;
        }
    }
}

// A command that only reads never makes a cache: a mistyped --cache is a failure that names the
// file, not an empty cache.
TEST_F(CliTest, ReadingAMissingCacheExits3AndCreatesNothing) {
    // power is in the list because it only reads the cache to learn its devices, so it has to fail
    // in the same way.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--cache", "typo.db", "list"},
          {"--cache", "typo.db", "--json", "list"},
          {"--cache", "typo.db", "show", "A"},
          {"--cache", "typo.db", "export"},
          {"--cache", "typo.db", "power", "off", "--all"}}) {
        SCOPED_TRACE(arguments[2]);
        const CliResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 3) << result.err;
        EXPECT_NE(result.err.find("typo.db"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("no such file"), std::string::npos) << result.err;
        // The folder was empty at the start, so this rules out a log or a shared memory file as
        // well as the cache.
        EXPECT_TRUE(std::filesystem::is_empty(m_folder.Path()));
    }
}

// A cache in a folder this user cannot write is listed, shown and exported all the same.
TEST_F(CliTest, ACacheInAReadOnlyFolderIsStillRead) {
    Seed({DeviceInfo{.sn = u"A", .tags = u"lab;", .ip = u"10.0.0.1"}});
    const auto outcome = RunWithReadOnly(m_folder.Path(), [&] {
        std::string codes;
        // Adds two characters for each command, the exit code and a plus if the tag was found in
        // the output. "0+0+0+" therefore means that all three succeeded and printed the device,
        // not merely that they ran.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"list"}, {"show", "A"}, {"export"}}) {
            const CliResult result = RunCli(m_folder.Path(), arguments);
            codes += std::to_string(result.exitCode);
            codes += result.out.find("lab;") != std::string::npos ? "+" : "-";
        }
        return codes;
    });
    if (!outcome) GTEST_SKIP() << "the folder cannot be made read-only here";
    EXPECT_EQ(*outcome, "0+0+0+");
}

// An instant in the hour that daylight saving repeats comes back from export and import as
// itself, and an export of the previous release (local time without offset) still imports.
TEST_F(CliTest, ExportAndImportKeepTheInstantOfTheRepeatedHour) {
    const TimeZoneScope zone("Europe/Berlin");
    // Both instants read 02:30 on a clock in Berlin, the first in summer time and the second 3600
    // seconds later in winter time. The local time alone cannot tell them apart, so the file has
    // to carry the offset.
    for (const char* seconds : {"1761438600", "1761442200"}) {
        SCOPED_TRACE(seconds);
        std::filesystem::remove(Db());
        ASSERT_TRUE(Cache().Store(DeviceInfo{.sn = u"D1", .ip = u"10.0.0.1"}));
        // Sets the number directly in the database, so the test does not depend on any conversion
        // from local time for its starting point.
        ASSERT_TRUE(ExecSql(Db(), std::string("UPDATE DEVICEINFO SET LASTACTIVITY=") + seconds));
        ASSERT_EQ(Run({"export", "devices.csv"}).exitCode, 0);
        const TempFolder other;
        std::filesystem::copy_file(m_folder.File("devices.csv"), other.File("devices.csv"));
        const CliResult imported = RunCli(other.Path(), {"import", "devices.csv"});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        // Compared as the stored number of seconds. An import that mistook one 02:30 for the other
        // would be off by 3600.
        EXPECT_EQ(QuerySql(other.File("cache.db"), "SELECT LASTACTIVITY FROM DEVICEINFO"),
                  (SqlRows{{seconds}}));
    }
    WriteBytes(m_folder.File("old.csv"),
               "serial,ip,manufacturer,model,agent_version,tags,last_activity\r\n"
               "OLD,10.0.0.3,,,,,2025-06-01 12:00:00\r\n");
    ASSERT_EQ(Run({"import", "old.csv"}).exitCode, 0);
    // Without an offset the time is taken as local: 12:00 in Berlin's summer is 10:00 UTC, which
    // is 1748772000.
    EXPECT_EQ(QuerySql(Db(), "SELECT LASTACTIVITY FROM DEVICEINFO WHERE SN='OLD'"),
              (SqlRows{{"1748772000"}}));
}

// zelvar config with a user settings file, the environment and an option: each value from the
// strongest source, and no secret in any output.
TEST_F(CliTest, ConfigShowsEachSourceAndNeverASecret) {
    const std::filesystem::path config = m_folder.Path() / "config";
    std::filesystem::create_directories(config / "zelvar");
    const std::filesystem::path file = config / "zelvar" / "zelvar.conf";
    WriteBytes(file, "[discovery]\nkey = FILE-SECRET-KEY\nport = 17001\n[cache]\nfolder = " +
                         (m_folder.Path() / "from-file").string() +
                         "\n[zelvar]\nparallel = 5\nlimit = 77\n");
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("ZELVAR_POWER_CREDENTIAL_V1", "ENV-SECRET-CREDENTIAL", 1);
    setenv("ZELVAR_CACHE_DIR", (m_folder.Path() / "from-env").c_str(), 1);
    setenv("ZELVAR_PARALLEL", "9", 1);
    // All three runs are made before anything is checked, because they need the variables that are
    // removed straight afterwards.
    const CliResult json = Run({"--json", "config"});
    const CliResult text = Run({"config"});
    const CliResult option = Run({"--cache", Db().string(), "--json", "config"});
    // Removed before the first ASSERT, which could otherwise leave the test early and pass the
    // variables on to the tests after it.
    for (const char* variable :
         {"XDG_CONFIG_HOME", "ZELVAR_POWER_CREDENTIAL_V1", "ZELVAR_CACHE_DIR", "ZELVAR_PARALLEL"}) {
        unsetenv(variable);
    }
    // The secrets are looked for in every form of output, the table as well as both JSON
    // documents.
    for (const CliResult* result : {&json, &text, &option}) {
        ASSERT_EQ(result->exitCode, 0) << result->err;
        EXPECT_EQ(result->err, "");
        for (const char* secret :
             {"FILE-SECRET-KEY", "ENV-SECRET-CREDENTIAL", "K7SX0UJV0DDB2NFI", "Z3DX3FUG4VCV4ENR"}) {
            EXPECT_EQ(result->out.find(secret), std::string::npos) << secret;
        }
    }
    EXPECT_NE(text.out.find("environment ZELVAR_POWER_CREDENTIAL_V1"), std::string::npos)
        << text.out;

    struct Expected {
        const char* name;
        std::string value;
        const char* source;
        // Counts from 1 in a settings file and is 0 for any source that is not a file.
        int line;
    };
    // cache.folder and zelvar.parallel are set both in the file and in the environment, and the
    // environment wins: 9, not 5. Port and limit are only in the file and keep its values.
    // Credentials and keys show "set" instead of their value.
    const Expected expected[] = {
        {"discovery.key", "set", "user-file", 2},
        {"discovery.port", "17001", "user-file", 3},
        {"power.credential-v1", "set", "environment", 0},
        {"power.credential-v2", "set", "default", 0},
        {"cache.folder", (m_folder.Path() / "from-env").string(), "environment", 0},
        {"zelvar.parallel", "9", "environment", 0},
        {"zelvar.limit", "77", "user-file", 8},
    };
    const Json document = Parse(json.out);
    const cJSON* settings = cJSON_GetObjectItemCaseSensitive(document.get(), "settings");
    for (const Expected& e : expected) {
        const cJSON* found = nullptr;
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, settings) {
            if (Text(item, "name") == e.name) found = item;
        }
        // Has to be an ASSERT, because the line number below is read through this pointer.
        ASSERT_NE(found, nullptr) << e.name;
        EXPECT_EQ(Text(found, "value"), e.value) << e.name;
        EXPECT_EQ(Text(found, "source"), e.source) << e.name;
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(found, "line")->valueint, e.line) << e.name;
    }
    // The folder comes from the environment and the file name cache.db is added to it.
    EXPECT_EQ(Text(document.get(), "cache"), (m_folder.Path() / "from-env" / "cache.db").string());

    // --cache beats the environment and the file.
    const Json withOption = Parse(option.out);
    // An option that names the file is used as it stands, with nothing added to it.
    EXPECT_EQ(Text(withOption.get(), "cache"), Db().string());
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(withOption.get(), "settings")) {
        if (Text(item, "name") == "cache.folder") {
            EXPECT_EQ(Text(item, "source"), "option");
        }
    }
}

// config names where the cache folder came from, whichever source named it: the table's Source
// column and the JSON's "origin" with the same words, the JSON's "source" with one word.
TEST_F(CliTest, ConfigNamesTheSourceOfTheCache) {
    const std::filesystem::path config = m_folder.Path() / "config";
    std::filesystem::create_directories(config / "zelvar");
    const std::filesystem::path file = config / "zelvar" / "zelvar.conf";
    WriteBytes(file, "[cache]\nfolder = " + (m_folder.Path() / "from-file").string() + "\n");
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Points to a folder that does not exist, so the settings of whoever runs the tests cannot get
    // in.
    const std::string noConfig = "XDG_CONFIG_HOME=" + (m_folder.Path() / "none").string();
    const std::string withConfig = "XDG_CONFIG_HOME=" + config.string();
    const std::string envDir = "ZELVAR_CACHE_DIR=" + (m_folder.Path() / "from-env").string();
    // Gives the order of strength from top to bottom: an option, ZELVAR_CACHE, ZELVAR_CACHE_DIR,
    // the user's file, the default. Several rows set weaker sources as well, to show that they
    // lose.
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        const char* source;
        std::string origin;
    } cases[] = {
        {{"--cache", "c.db"}, {}, "option", "option"},
        {{"--cache-dir", "d"}, {}, "option", "option"},
        {{"--cache", "c.db"}, {"ZELVAR_CACHE=env.db", envDir}, "option", "option"},
        {{}, {"ZELVAR_CACHE=env.db"}, "environment", "environment ZELVAR_CACHE"},
        {{},
         {"ZELVAR_CACHE=env.db", envDir, withConfig},
         "environment",
         "environment ZELVAR_CACHE"},
        {{}, {envDir, withConfig}, "environment", "environment ZELVAR_CACHE_DIR"},
        {{}, {withConfig}, "user-file", file.string() + ":2"},
        {{}, {}, "default", "default"},
    };
    for (const auto& c : cases) {
        CliSetup setup;
        // The base for every case, with the two variables given no value and no user file. A
        // case's own entries are appended after it, and its XDG_CONFIG_HOME has to prevail over
        // the one here.
        setup.environment = {"ZELVAR_CACHE", "ZELVAR_CACHE_DIR", noConfig};
        setup.environment.insert(setup.environment.end(), c.environment.begin(),
                                 c.environment.end());
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("config");
        const std::string shown =
            ::testing::PrintToString(arguments) + ::testing::PrintToString(c.environment);
        const CliResult text = RunCli(m_folder.Path(), arguments, setup);
        ASSERT_EQ(text.exitCode, 0) << shown << text.err;
        // The line break in front ties the match to the start of a row, so the name is not found
        // in the middle of another line.
        const std::size_t row = text.out.find("\ncache.folder ");
        ASSERT_NE(row, std::string::npos) << text.out;
        // Cuts out the one row: it begins after the line break that was found and ends before the
        // next one.
        const std::string line = text.out.substr(row + 1, text.out.find('\n', row + 1) - row - 1);
        // The blanks on both sides mark the whole column. Without them "environment ZELVAR_CACHE"
        // would also match a row that says "environment ZELVAR_CACHE_DIR".
        EXPECT_NE(line.find("  " + c.origin + "  "), std::string::npos) << shown << line;

        // The same arguments run again with only --json put in front, so the table and the
        // document describe the same situation.
        arguments.insert(arguments.begin(), "--json");
        const CliResult json = RunCli(m_folder.Path(), arguments, setup);
        ASSERT_EQ(json.exitCode, 0) << shown << json.err;
        const Json document = Parse(json.out);
        const cJSON* found = nullptr;
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(document.get(), "settings")) {
            if (Text(item, "name") == "cache.folder") found = item;
        }
        ASSERT_NE(found, nullptr) << json.out;
        EXPECT_EQ(Text(found, "source"), c.source) << shown;
        // The same words as in the table, while the source above is a single word that a script
        // can compare.
        EXPECT_EQ(Text(found, "origin"), c.origin) << shown;
    }
    // Holds after every case, including those whose cache would lie in this very folder.
    EXPECT_FALSE(std::filesystem::exists(Db())) << "config must not touch the cache";
}

}  // namespace
}  // namespace zelvar::test
