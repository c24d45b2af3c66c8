// zelvar in scripts, terminals and spreadsheets, run as a program on caches in temporary folders:
// no command destroys the cache, device text cannot steer a terminal, exported cells do not run
// as formulas, every failure shows in the exit code and in the one JSON document, and input no
// device can have is refused.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Utf.h"
#include "devices/DeviceCache.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/CliRun.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;
using Stream = CliSetup::Stream;
using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Seven columns, so a row written by hand below needs six commas even when its last cells are
// empty. The line end is CR LF, and the tests that build a CSV end their rows the same way.
constexpr char kHeader[] = "serial,ip,manufacturer,model,agent_version,tags,last_activity\r\n";

// Changes only where stdout goes; the rest of the setup keeps its defaults. A test that also needs
// a file or the SIGPIPE setting fills it in afterwards.
CliSetup Out(Stream out) {
    CliSetup setup;
    setup.out = out;
    return setup;
}

// Entries have the form NAME=value; one test also passes a bare name without a "=".
CliSetup Environment(Strings environment) {
    CliSetup setup;
    setup.environment = std::move(environment);
    return setup;
}

std::string Shown(const Strings& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        text += "[" + argument + "] ";
    }
    return text;
}

// The one JSON document of a stdout: null unless the text is exactly one document and a line end.
Json OneDocument(const std::string& out) {
    // With the last argument false the parser stops after the first document and leaves end there,
    // so the caller can look at what follows. With true it would skip trailing white space by
    // itself, and extra blank lines would go unnoticed.
    const char* end = nullptr;
    Json document(cJSON_ParseWithOpts(out.c_str(), &end, false), &cJSON_Delete);
    // A failed parse is caught first, so end is read only after a document was found. A second
    // document, a missing line end or a second one all make the rest differ from "\n".
    if (!document || std::string(end) != "\n") {
        return Json(nullptr, &cJSON_Delete);
    }
    return document;
}

// A closing "\n" does not add an empty last line: "a\n" and "a" both give one line, and "" gives
// none. That is why a size of 1 means one message on stderr. A "\r" before the "\n" stays in the
// line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Bytes that would steer a terminal: C0 controls other than the line ends the output makes, DEL,
// the C1 controls (U+0080-U+009F) and the marks that reorder a line.
bool HasSteeringText(const std::string& text) {
    // The test is done on UTF-16 units because single UTF-8 bytes would mislead: U+2026 is E2 80
    // A6, and its harmless 80 falls in the C1 range when seen alone. Decoded, U+009B is one unit,
    // 0x9B.
    const std::u16string wide = FromUtf8(text);
    return std::any_of(wide.begin(), wide.end(), [](char16_t c) {
        // "\r" and "\t" count as steering too, so a caller that expects "\r\n" line ends has to
        // drop the "\r" first.
        return (c < 0x20 && c != u'\n') || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E ||
               c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    });
}

// GoogleTest builds a new fixture for each test, so each starts with its own folder and no
// devices. Seed and Cached go to the cache through DeviceCache, not through the program, so that a
// fault in one command cannot hide a fault in another. Run starts the program on the same folder,
// which is why the tests can pass bare file names.
class CliSafety : public ::testing::Test {
protected:
    // The file the program uses in that folder when no option or variable names another one.
    std::filesystem::path Db() const { return m_folder.File("cache.db"); }
    DeviceCache Cache() const { return DeviceCache(Db().string()); }
    CliResult Run(const Strings& arguments, const CliSetup& setup = {}) const {
        return RunCli(m_folder.Path(), arguments, setup);
    }
    // Loads from disk on each call, so it sees what a finished run stored. It returns a value, so
    // it can only use EXPECT: after a failed load the test goes on with whatever the map holds.
    DeviceMap Cached() const {
        DeviceMap devices;
        EXPECT_TRUE(Cache().Load(devices));
        return devices;
    }
    // A failed ASSERT leaves only this function, not the test that called it; the failure is still
    // recorded.
    void Seed(const std::vector<DeviceInfo>& devices) const {
        ASSERT_TRUE(Cache().StoreBatch(devices));
    }

    TempFolder m_folder;
};

TEST_F(CliSafety, ExportNeverWritesOverTheCacheOrADatabase) {
    Seed({DeviceInfo{.sn = u"SN1", .ip = u"10.0.0.1"}});
    const DeviceMap before = Cached();
    // A database that is not the cache, so a refusal cannot rest on comparing the target with the
    // cache's path.
    ASSERT_TRUE(DeviceCache(m_folder.File("other.db").string())
                    .StoreBatch({DeviceInfo{.sn = u"O1", .ip = u"10.0.0.9"}}));
    // A hard link is the same file under an unrelated name, which no comparison of path texts can
    // find; the symbolic link needs following. The cache must already be seeded here, since a hard
    // link needs an existing file.
    std::filesystem::create_hard_link(Db(), m_folder.File("hard.link"));
    std::filesystem::create_symlink(Db(), m_folder.File("soft.link"));
    std::filesystem::create_directory(m_folder.File("folder"));
    const auto otherBytes = ReadBytes(m_folder.File("other.db"));
    // Three spellings of the cache's path, two links to it, the two files SQLite keeps beside a
    // database, a foreign database and a folder. The "-wal" file can hold changes not yet copied
    // into the main file, so writing over it could lose devices just as writing over the cache
    // would.
    const Strings targets = {
        "cache.db",     "./cache.db",   Db().string(), "hard.link", "soft.link",
        "cache.db-wal", "cache.db-shm", "other.db",    "folder",
    };
    for (const std::string& target : targets) {
        for (const Strings& format : {Strings{}, Strings{"--format", "json"}}) {
            Strings arguments = {"export", target};
            arguments.insert(arguments.end(), format.begin(), format.end());
            const CliResult result = Run(arguments);
            EXPECT_EQ(result.exitCode, 2) << Shown(arguments) << result.err;
            // One line exactly: a script gets a reason, and not a second message from a later step
            // of the same failure.
            EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
            // Checked after each run, so a failure names the arguments that did the damage. An
            // empty list means the two maps agree.
            EXPECT_EQ(Differences(before, Cached()), Strings{}) << Shown(arguments);
        }
    }
    // The cache named through the window's folder option is the same file.
    const CliResult viaDir = Run({"--cache-dir", ".", "export", "cache.db"});
    EXPECT_EQ(viaDir.exitCode, 2) << viaDir.err;
    EXPECT_EQ(ReadBytes(m_folder.File("other.db")), otherBytes);
    // An export that put a new file in the place of its target would leave the cache intact but
    // turn this link into a plain file.
    EXPECT_TRUE(std::filesystem::is_symlink(m_folder.File("soft.link")));
    // The devices were read through DeviceCache above; this shows that the program itself can
    // still open the cache after all the refusals.
    const CliResult list = Run({"--json", "list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
}

TEST_F(CliSafety, ExportWritesFilesWholeDevicesDirectlyAndDashToStdout) {
    Seed(
        {DeviceInfo{.sn = u"SN1", .ip = u"10.0.0.1"}, DeviceInfo{.sn = u"SN2", .ip = u"10.0.0.2"}});
    // The plain export is the reference: the other forms are compared with it byte for byte, so
    // the test need not know the rows' format beyond the header.
    const CliResult toStdout = Run({"export"});
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
    ASSERT_TRUE(toStdout.out.starts_with(kHeader)) << toStdout.out;

    const CliResult dash = Run({"export", "-"});
    EXPECT_EQ(dash.exitCode, 0) << dash.err;
    EXPECT_EQ(dash.out, toStdout.out);
    // A run that took "-" for a file name would leave a file of that name here.
    EXPECT_FALSE(std::filesystem::exists(m_folder.File("-")));

    // An older file is replaced by the whole export, its permissions kept, and a link to it stays
    // a link.
    WriteBytes(m_folder.File("old.csv"), std::string(100000, 'x'));
    // The old file's 100000 bytes are far longer than this export, so writing without cutting it
    // would leave a tail of "x". The mode matters because a new file put in its place would come
    // with a mode of its own.
    std::filesystem::permissions(m_folder.File("old.csv"), std::filesystem::perms(0640));
    std::filesystem::create_symlink("old.csv", m_folder.File("latest.csv"));
    // The second pass starts with old.csv already right, so its content alone cannot show that the
    // link was followed. The is_symlink check after the loop does: a replaced link would be a
    // plain file.
    for (const char* target : {"old.csv", "latest.csv"}) {
        const CliResult file = Run({"export", target});
        EXPECT_EQ(file.exitCode, 0) << target << file.err;
        EXPECT_EQ(ReadBytes(m_folder.File("old.csv")), toStdout.out) << target;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(m_folder.File("latest.csv")));
    EXPECT_EQ(std::filesystem::status(m_folder.File("old.csv")).permissions(),
              std::filesystem::perms(0640));

    // A device cannot be replaced by a finished temporary file; it has to be opened and written
    // directly.
    const CliResult device = Run({"export", "/dev/null"});
    EXPECT_EQ(device.exitCode, 0) << device.err;
    // Writes to /dev/full fail for lack of space. A failing FILE gives 2, while the same failure
    // on stdout gives 5, as EveryWriteFailureOnStdoutExits5 checks.
    const CliResult full = Run({"export", "/dev/full"});
    EXPECT_EQ(full.exitCode, 2) << full.err;
    EXPECT_EQ(Lines(full.err).size(), 1u) << full.err;

    // Nothing but the cache, its companions and the files named above is left in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.starts_with("cache.db") || name == "old.csv" || name == "latest.csv")
            << name;
    }
}

// --json changes stdout only: an export FILE is CSV unless --format says otherwise, and the run
// reports on stdout; the CSV imports again into an empty cache.
TEST_F(CliSafety, JsonChangesOnlyWhatGoesToStdout) {
    // The comma in the tags forces a quoted CSV cell, so the round trip at the end covers quoting
    // too.
    Seed({DeviceInfo{.sn = u"SN1", .tags = u"a,b;", .ip = u"10.0.0.1"},
          DeviceInfo{.sn = u"SN2", .ip = u"10.0.0.2"}});
    const std::string csv = Run({"export"}).out;
    ASSERT_TRUE(csv.starts_with(kHeader)) << csv;
    const std::string json = Run({"export", "--format", "json"}).out;
    ASSERT_TRUE(json.starts_with("{\"devices\":[")) << json;
    // The rows pair a place with a format: a FILE without --format stays CSV under --json, stdout
    // without --format turns to JSON, and an explicit --format wins in both.
    const struct {
        Strings arguments;
        const char* file;  // written by the run, or nullptr for stdout
        const std::string* expected;
    } cases[] = {
        {{"--json", "export", "f.csv"}, "f.csv", &csv},
        {{"export", "f.csv", "--json"}, "f.csv", &csv},
        {{"--json", "export", "--format", "csv", "f.csv"}, "f.csv", &csv},
        {{"--json", "export", "--format", "json", "f.json"}, "f.json", &json},
        {{"--json", "export"}, nullptr, &json},
        {{"--json", "export", "-"}, nullptr, &json},
        {{"--json", "export", "--format", "csv"}, nullptr, &csv},
    };
    for (const auto& c : cases) {
        // Both files go before each run, so a case cannot pass on the file an earlier case left.
        std::filesystem::remove(m_folder.File("f.csv"));
        std::filesystem::remove(m_folder.File("f.json"));
        const CliResult result = Run(c.arguments);
        ASSERT_EQ(result.exitCode, 0) << Shown(c.arguments) << result.err;
        if (c.file == nullptr) {
            EXPECT_EQ(result.out, *c.expected) << Shown(c.arguments);
            continue;
        }
        EXPECT_EQ(ReadBytes(m_folder.File(c.file)), *c.expected) << Shown(c.arguments);
        // With --json and a FILE, stdout carries a report about the export and not the export
        // itself.
        const Json report = OneDocument(result.out);
        ASSERT_TRUE(report) << Shown(c.arguments) << result.out;
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(report.get(), "exported")),
                  2);
        // The report gives the name as it was typed, not a full path.
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(report.get(), "file")),
                     c.file);
    }
    // The round trip: what --json export wrote imports into an empty cache as the same rows.
    ASSERT_EQ(Run({"--json", "export", "f.csv"}).exitCode, 0);
    // copy.db does not exist yet, so each row in it must come from the file.
    const CliResult imported = Run({"--cache", "copy.db", "import", "f.csv"});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    DeviceMap copy;
    ASSERT_TRUE(DeviceCache(m_folder.File("copy.db").string()).Load(copy));
    EXPECT_EQ(Differences(Cached(), copy), Strings{});
}

// export to stdout refuses a SQLite database behind it however the shell opened it; `>` has
// emptied the file before zelvar starts, so there is nothing left to refuse.
TEST_F(CliSafety, ExportToStdoutRefusesADatabaseAlsoWhenAppending) {
    Seed({DeviceInfo{.sn = u"SN1", .ip = u"10.0.0.1"}});
    const std::string csv = Run({"export"}).out;
    ASSERT_TRUE(csv.starts_with(kHeader)) << csv;
    ASSERT_TRUE(DeviceCache(m_folder.File("other.db").string())
                    .StoreBatch({DeviceInfo{.sn = u"O1", .ip = u"10.0.0.9"}}));
    const std::string database = ReadBytes(m_folder.File("other.db"));
    const std::string cache = ReadBytes(Db());
    // For each way of opening, before is the file's content when the shell opens it and after is
    // what the run must leave. A refused database keeps its bytes, and an appended CSV holds the
    // export twice, second header included. In the Replace row the old database bytes are gone
    // before the program runs, so the export succeeds.
    const struct {
        Stream out;
        const char* file;
        std::string before;
        int exitCode;
        std::string after;
    } cases[] = {
        {Stream::Append, "other.db", database, 2, database},
        {Stream::Append, "cache.db", cache, 2, cache},
        {Stream::Append, "old.csv", csv, 0, csv + csv},
        {Stream::Replace, "other.db", database, 0, csv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        WriteBytes(m_folder.File(c.file), c.before);
        CliSetup setup = Out(c.out);
        setup.outFile = m_folder.File(c.file);
        for (const Strings& arguments : {Strings{"export"}, Strings{"export", "-"}}) {
            // Each form of the command needs the starting content again: after a first append the
            // file holds csv + csv, and a second run would make it three copies.
            WriteBytes(m_folder.File(c.file), c.before);
            const CliResult result = Run(arguments, setup);
            EXPECT_EQ(result.exitCode, c.exitCode) << Shown(arguments) << result.err;
            // A successful export says nothing on stderr, since its stdout is the data itself.
            EXPECT_EQ(Lines(result.err).size(), c.exitCode == 0 ? 0u : 1u) << result.err;
            EXPECT_EQ(ReadBytes(m_folder.File(c.file)), c.after) << Shown(arguments);
        }
    }
}

TEST_F(CliSafety, DeviceTextCannotSteerTheTerminal) {
    // ESC [2J clears the screen, and ESC ]0; up to BEL sets the window title. The other fields try
    // more ways: a line break followed by a forged message, U+202E, which makes "gnp.exe" read as
    // "exe.png", and U+009B, which opens a control sequence in a single character.
    const std::u16string evil = u"E1\x1b[2J\x1b]0;owned\x07";
    Seed({DeviceInfo{.sn = evil,
                     .tags = u"a;\nzelvar: power: power result sn=FORGED ok;",
                     .ip = u"10.0.0.1",
                     .model = u"M\u202egnp.exe",
                     .manufacturer = u"C1\u009b31m\x7f"},
          DeviceInfo{.sn = u"PLAIN", .ip = u"10.0.0.2"}});
    const std::string sn = ToUtf8(evil);
    // The line counts catch what the search for controls allows, a plain "\n" out of device text.
    // Two devices list in 4 lines and one in 3, so any other number means a field broke its row.
    // The order of the rows matters: the listings expect just the two seeded devices, and the
    // delete comes last because it removes the serial the rows before it use and the one the add
    // row made.
    const struct {
        Strings arguments;
        Stream out;
        std::size_t lines;  // how many lines the output has when nothing forges one
    } cases[] = {
        {{"list"}, Stream::File, 4},
        {{"list"}, Stream::Terminal, 4},
        {{"list", "E1"}, Stream::File, 3},
        {{"show", sn}, Stream::File, 8},
        {{"show", sn}, Stream::Terminal, 8},
        {{"tag", sn, "b;\x1b[1A"}, Stream::File, 1},
        {{"add", "N\x1b[2K\x1b[1A", "10.0.0.3"}, Stream::File, 1},
        {{"delete", sn, "N\x1b[2K\x1b[1A"}, Stream::File, 2},
    };
    for (const auto& c : cases) {
        const CliResult result = Run(c.arguments, Out(c.out));
        ASSERT_EQ(result.exitCode, 0) << Shown(c.arguments) << result.err;
        std::string out = result.out;
        std::erase(out, '\r');  // a terminal in raw mode gives the line ends as written
        EXPECT_FALSE(HasSteeringText(out)) << Shown(c.arguments) << out;
        EXPECT_EQ(Lines(out).size(), c.lines) << Shown(c.arguments) << out;
        // The tags hold "\nzelvar: power...", which would look like a message of the program if
        // the line break came through.
        EXPECT_EQ(out.find("\nzelvar:"), std::string::npos) << out;
    }
    // Messages on stderr name the device the same way.
    const CliResult missing = Run({"show", "X\x1b[2J\nzelvar: forged"});
    // 1 says that the device is not in the cache; the odd text in its name does not make the call
    // a wrong one.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_FALSE(HasSteeringText(missing.err)) << missing.err;
    EXPECT_EQ(Lines(missing.err).size(), 1u) << missing.err;
    // The control character is shown as the four characters \x1B, so a reader can still tell which
    // device was meant.
    EXPECT_NE(missing.err.find("\\x1B[2J"), std::string::npos) << missing.err;
}

TEST_F(CliSafety, JsonKeepsDeviceTextAsItIs) {
    const DeviceInfo odd{.sn = u"E1\x1b[2J",
                         .tags = u"a;\nb;",
                         .ip = u"10.0.0.1",
                         .model = u"M\u202ex",
                         .manufacturer = u"\u009b"};
    Seed({odd});
    // The raw serial is given as the argument, so the lookup has to work on the real text and not
    // on the form shown to people.
    const CliResult result = Run({"--json", "show", ToUtf8(odd.sn)});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Json document = OneDocument(result.out);
    ASSERT_TRUE(document) << result.out;
    // The values are compared after parsing, so the output may escape a character in any way JSON
    // allows as long as the same text comes back.
    for (const auto& [key, value] : {std::pair{"sn", odd.sn},
                                     {"tags", odd.tags},
                                     {"model", odd.model},
                                     {"manufacturer", odd.manufacturer}}) {
        EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(document.get(), key)),
                  ToUtf8(value))
            << key;
    }
}

TEST_F(CliSafety, OneOddDeviceNeitherPadsEveryRowNorFloodsATerminal) {
    std::vector<DeviceInfo> devices;
    for (int i = 0; i < 200; ++i) {
        devices.push_back(DeviceInfo{
            .sn = u"SN" + FromUtf8(std::to_string(1000 + i)), .tags = u"rack;", .ip = u"10.0.0.1"});
    }
    // A scan can bring a serial number far beyond what add and import take.
    // (Below the size of one command line argument, so that show can name it.)
    const std::u16string huge = u"H" + std::u16string(100000, u'x');
    devices.push_back(DeviceInfo{.sn = huge, .tags = u"t;", .ip = u"10.0.0.2"});
    Seed(devices);
    const std::size_t ordinary = Lines(Run({"list", "SN1000"}).out).at(1).size();

    const CliResult piped = Run({"list"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_NE(piped.out.find(ToUtf8(huge)), std::string::npos) << "piped output keeps the text";
    for (const std::string& line : Lines(piped.out)) {
        // Padding to the odd serial would make each row longer than 100000 characters, far over
        // this limit, which leaves room for moderate differences in width.
        if (line.find(ToUtf8(huge)) == std::string::npos) {
            EXPECT_LT(line.size(), 2 * ordinary + 200) << "padded for the odd device";
        }
    }

    const CliResult terminal = Run({"list"}, Out(Stream::Terminal));
    ASSERT_EQ(terminal.exitCode, 0) << terminal.err;
    // On a terminal the serial is cut: its start, "Hxxx", and an ellipsis remain, so the row can
    // still be recognised.
    EXPECT_EQ(terminal.out.find(ToUtf8(huge)), std::string::npos);
    EXPECT_NE(terminal.out.find("Hxxx"), std::string::npos);
    EXPECT_NE(terminal.out.find("\u2026"), std::string::npos);
    // The serial has 100001 characters, so the terminal output must be more than 50000 bytes
    // shorter than the piped one. Half is enough to prove the cut and leaves room for different
    // line ends and spacing.
    EXPECT_LT(terminal.out.size(), piped.out.size() - huge.size() / 2);

    // show keeps the whole text, on a terminal too.
    const CliResult shown = Run({"show", ToUtf8(huge)}, Out(Stream::Terminal));
    EXPECT_NE(shown.out.find(ToUtf8(huge)), std::string::npos);
}

TEST_F(CliSafety, SpreadsheetCellsAreGuardedAndComeBackExactly) {
    // A "'" is put before a value that starts with a formula character, tab or carriage return,
    // and also where only apostrophes stand before a formula character. The second part keeps the
    // import exact: it takes one "'" off such a cell, so "'=x" has to go out as "''=x" to come
    // back as "'=x". "'plain" needs no guard, because the import leaves its "'" alone.
    const struct {
        std::u16string value;
        bool guarded;
    } cases[] = {
        {u"=HYPERLINK(\"http://x\",\"y\")", true},
        {u"+1", true},
        {u"-1", true},
        {u"@SUM(A1)", true},
        {u"\tx", true},
        {u"\rx", true},
        {u"'=x", true},
        {u"''+x", true},
        {u"=", true},
        {u"'", false},
        {u"'plain", false},
        {u"a=b", false},
        {u"''", false},
        {u"", false},
    };
    std::vector<DeviceInfo> devices;
    int n = 0;
    for (const auto& c : cases) {
        const std::u16string sn = u"S" + FromUtf8(std::to_string(n++));
        // The same value goes into four text columns, so a column that skips the guard or its
        // removal is found. Serial and address stay ordinary to keep the rows apart.
        devices.push_back(DeviceInfo{.sn = sn,
                                     .tags = c.value,
                                     .ip = u"10.0.0.1",
                                     .agentVersion = c.value,
                                     .model = c.value,
                                     .manufacturer = c.value});
    }
    Seed(devices);
    // Read back from the cache, so both sides of the final comparison have passed through storage.
    const DeviceMap original = Cached();
    ASSERT_EQ(Run({"export", "safe.csv"}).exitCode, 0);
    ASSERT_EQ(Run({"export", "--raw", "raw.csv"}).exitCode, 0);
    const std::string safe = ReadBytes(m_folder.File("safe.csv"));
    const std::string raw = ReadBytes(m_folder.File("raw.csv"));

    // Every guarded cell of the safe file starts with a "'" the raw file's cell does not have.
    for (const auto& c : cases) {
        const std::string value = ToUtf8(c.value);
        std::string quoted = "'" + value;
        // Commas, quotes and line ends make CSV quote the cell, so its bytes in the file would not
        // be the plain text searched for here.
        if (quoted.find_first_of(",\"\r\n") != std::string::npos || quoted.back() == '\t' ||
            quoted.front() == '\t') {
            continue;  // shown by the import below
        }
        if (c.guarded) {
            EXPECT_NE(safe.find("," + quoted + ","), std::string::npos) << value;
            // This holds only while no value in the table is another value with one more "'". If
            // "=x" were added, its guarded form "'=x" would be found in the raw file as the cell
            // of the "'=x" row, and this check would fail.
            EXPECT_EQ(raw.find("," + quoted + ","), std::string::npos) << value;
        }
    }
    for (const std::string& line : Lines(safe)) {
        std::size_t start = 0;
        while (start < line.size()) {
            // The last cell has no comma after it: find gives npos, which min turns into the
            // line's length. start then lands one past the end and the loop stops.
            const std::size_t end = std::min(line.find(',', start), line.size());
            const std::string cell = line.substr(start, end - start);
            EXPECT_FALSE(!cell.empty() && std::string("=+-@").find(cell[0]) != std::string::npos)
                << "a cell a spreadsheet would run: " << cell;
            start = end + 1;
        }
    }

    // Export then import gives every value back, byte for byte.
    TempFolder other;
    std::filesystem::copy_file(m_folder.File("safe.csv"), other.File("safe.csv"));
    // Run is bound to the fixture's folder, so the second folder needs RunCli itself.
    const CliResult imported = RunCli(other.Path(), {"import", "safe.csv"});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    DeviceMap copy;
    ASSERT_TRUE(DeviceCache(other.File("cache.db").string()).Load(copy));
    EXPECT_EQ(Differences(original, copy), Strings{});
    // Exporting the copy must give the same file, which also shows that a guard is not added a
    // second time to values that came back from a guarded file.
    EXPECT_EQ(RunCli(other.Path(), {"export"}).out, safe);
}

TEST_F(CliSafety, AnExportOfThePreviousReleaseStillImports) {
    // As the release before the formula guard wrote it: formula-like cells as they are.
    WriteBytes(m_folder.File("old.csv"),
               std::string(kHeader) +
                   "A1,10.0.0.1,Zelvar,\"=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",2.0.1,"
                   "+rack;-spare;,2024-05-06 07:08:09\r\n"
                   "A2,10.0.0.2,,,\" \",@lab;,\r\n"
                   "A3,10.0.0.3,,'=quoted,,,\r\n");
    // The import cannot know which release wrote a file, so it looks at the cells alone. "+rack;"
    // has no "'" before it and stays as it is; "'=quoted" looks just like a guarded "=quoted" and
    // loses its first character.
    const CliResult result = Run({"import", "old.csv"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const DeviceMap devices = Cached();
    ASSERT_EQ(devices.Count(), 3u);
    EXPECT_EQ(devices.Find(u"A1")->model, u"=HYPERLINK(\"http://x\",\"y\")");
    EXPECT_EQ(devices.Find(u"A1")->tags, u"+rack;-spare;");
    EXPECT_EQ(devices.Find(u"A1")->lastActivity, u"2024-05-06 07:08:09");
    EXPECT_EQ(devices.Find(u"A2")->tags, u"@lab;");
    // The one documented loss: a cell that literally starts with "'=" loses that "'".
    EXPECT_EQ(devices.Find(u"A3")->model, u"=quoted");
}

TEST_F(CliSafety, EveryWriteFailureOnStdoutExits5) {
    Seed({DeviceInfo{.sn = u"SN1", .ip = u"10.0.0.1"}});
    // Full is a stdout that is open but whose writes fail; Closed is a run started without any
    // stdout. Text, JSON and CSV are covered, since a small output may sit in a buffer and fail
    // only when it is flushed at the end.
    const struct {
        Strings arguments;
        Stream out;
    } cases[] = {
        {{"export"}, Stream::Full},         {{"export", "-"}, Stream::Full},
        {{"--json", "list"}, Stream::Full}, {{"list"}, Stream::Full},
        {{"show", "SN1"}, Stream::Full},    {{"export"}, Stream::Closed},
        {{"list"}, Stream::Closed},         {{"--json", "show", "SN1"}, Stream::Closed},
    };
    for (const auto& c : cases) {
        const CliResult result = Run(c.arguments, Out(c.out));
        EXPECT_EQ(result.exitCode, 5) << Shown(c.arguments) << result.err;
        EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
        EXPECT_TRUE(result.err.starts_with("zelvar: stdout")) << result.err;
    }
    // A change that was made is still made; only its message was lost.
    const CliResult added = Run({"add", "SN2", "10.0.0.2"}, Out(Stream::Full));
    // So a script must not read 5 as "nothing happened": the device is stored although the exit
    // code is not 0.
    EXPECT_EQ(added.exitCode, 5);
    EXPECT_NE(Cached().Find(u"SN2"), nullptr);
    // With --quiet there is nothing to lose.
    const CliResult quiet = Run({"--quiet", "add", "SN3", "10.0.0.3"}, Out(Stream::Closed));
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
    // The closed stdout's number was not handed to a file the run opened.
    EXPECT_EQ(Run({"--quiet", "export", "copy.csv"}, Out(Stream::Closed)).exitCode, 0);
    // open hands out the lowest free number, so with stdout closed the first file opened could
    // become number 1 and receive whatever is printed. Equal bytes show that copy.csv holds the
    // export and nothing else.
    EXPECT_EQ(Run({"export"}).out, ReadBytes(m_folder.File("copy.csv")));
}

// A pipe whose reader has gone ends the run by SIGPIPE with nothing on stderr, as ls or cat,
// also when the run was started with the signal ignored.
TEST_F(CliSafety, AClosedPipeEndsTheRunQuietlyBySigpipe) {
    Seed({DeviceInfo{.sn = u"SN1", .ip = u"10.0.0.1"}});
    // A program inherits an ignored signal from its parent. A write to the broken pipe then fails
    // with an error instead of ending the process, so the run must take the default action back to
    // end the same way in both passes.
    for (const bool ignored : {false, true}) {
        // --replace is there because the loop runs the add twice, and in the second pass SN2 is
        // already stored.
        for (const Strings& arguments :
             {Strings{"list"}, Strings{"--json", "list"}, Strings{"export"}, Strings{"show", "SN1"},
              Strings{"add", "SN2", "10.0.0.2", "--replace"}}) {
            CliSetup setup = Out(Stream::ClosedPipe);
            setup.ignoreSigpipe = ignored;
            const CliResult result = Run(arguments, setup);
            EXPECT_EQ(result.signal, SIGPIPE) << Shown(arguments) << ignored << result.exitCode;
            EXPECT_EQ(result.err, "") << Shown(arguments) << ignored;
        }
    }
    // The change was made before the report was lost.
    EXPECT_NE(Cached().Find(u"SN2"), nullptr);
}

TEST_F(CliSafety, WithJsonEveryRunPrintsExactlyOneDocument) {
    Seed({DeviceInfo{.sn = u"SN1", .ip = u"10.0.0.1"}});
    // 300 is no valid part of an IPv4 address, so this one row makes the whole import fail.
    WriteBytes(m_folder.File("bad.csv"), std::string(kHeader) + "X,10.0.0.300,,,,,\r\n");
    // A failed command can still have results of its own to give: delete lists what it did not
    // find and import lists its errors. Those members then stand beside "error" in the same
    // document. Where ownMember is null, only "error" is checked.
    const struct {
        Strings arguments;
        int exitCode;
        const char* ownMember;  // the command's own document has this member, or nullptr
    } cases[] = {
        {{"show", "NOPE"}, 1, nullptr},
        {{"tag", "NOPE", "x"}, 1, nullptr},
        {{"delete", "SN9"}, 1, "notFound"},
        {{"lst"}, 2, nullptr},
        {{}, 2, nullptr},
        {{"add", "SN2"}, 2, nullptr},
        {{"add", "SN2", "0.0.0.0"}, 2, nullptr},
        {{"import", "missing.csv"}, 2, nullptr},
        {{"import", "bad.csv"}, 2, "errors"},
        {{"export", "cache.db"}, 2, nullptr},
        {{"--cache-dir", "d", "--cache", "c.db", "list"}, 2, nullptr},
        {{"list"}, 0, "devices"},
        {{"show", "SN1"}, 0, "sn"},
        {{"add", "SN3", "10.0.0.3"}, 0, "device"},
        {{"export", "out.csv"}, 0, "exported"},
    };
    for (const auto& c : cases) {
        Strings arguments = c.arguments;
        // As a global option --json comes before the command, which also makes the empty row a run
        // with --json and no command at all.
        arguments.insert(arguments.begin(), "--json");
        const CliResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << Shown(arguments) << result.err;
        const Json document = OneDocument(result.out);
        ASSERT_TRUE(document) << Shown(arguments) << result.out;
        const cJSON* error = cJSON_GetObjectItemCaseSensitive(document.get(), "error");
        if (c.ownMember != nullptr) {
            EXPECT_TRUE(cJSON_HasObjectItem(document.get(), c.ownMember)) << result.out;
        }
        // Success is marked by the absence of "error", so a script can test for that member alone.
        if (c.exitCode == 0) {
            EXPECT_EQ(error, nullptr) << result.out;
            continue;
        }
        // If "error" is missing, cJSON passes the null on and the number comes out as NaN, which
        // equals nothing: the check fails without a crash.
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(error, "exitCode")),
                  c.exitCode)
            << result.out;
        // The message is the first problem stderr names.
        const std::string message =
            cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(error, "message")) != nullptr
                ? cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(error, "message"))
                : "";
        EXPECT_FALSE(message.empty()) << result.out;
        // Only the beginning of stderr is compared, so a command that finds several problems may
        // name the others on later lines.
        EXPECT_TRUE(result.err.starts_with("zelvar: " + message + "\n")) << result.err << "\n"
                                                                         << result.out;
    }
}

// Every command, failed one way, gives exactly one JSON document whose "error" holds the exit
// code and a message. scan, power and refresh have their rows in cli_netns_test.
TEST_F(CliSafety, EveryCommandThatFailsGivesOneJsonDocumentWithItsError) {
    Seed({DeviceInfo{.sn = u"SN1", .ip = u"10.0.0.1"}});
    WriteBytes(m_folder.File("not-a-db"), "this is not a database\n");
    std::filesystem::create_directory(m_folder.File("folder"));
    // Three kinds of failure appear here: 1 for a device that is not in the cache, 2 for input or
    // settings that are refused, and 3 for a cache that cannot be opened.
    const struct {
        Strings arguments;
        Strings environment;
        int exitCode;
    } cases[] = {
        {{"--cache", "not-a-db", "list"}, {}, 3},
        {{"show", "NOPE"}, {}, 1},
        {{"add", "SN2", "10.0.0.300"}, {}, 2},
        {{"tag", "NOPE", "x"}, {}, 1},
        {{"delete", "SN9"}, {}, 1},
        {{"export", "folder"}, {}, 2},
        {{"--cache", "not-a-db", "export"}, {}, 3},
        {{"import", "missing.csv"}, {}, 2},
        {{"config"}, {"ZELVAR_DISCOVERY_PORT=0"}, 2},
    };
    for (const auto& c : cases) {
        Strings arguments = c.arguments;
        arguments.insert(arguments.begin(), "--json");
        const CliResult result = Run(arguments, Environment(c.environment));
        EXPECT_EQ(result.exitCode, c.exitCode) << Shown(arguments) << result.err;
        const Json document = OneDocument(result.out);
        ASSERT_TRUE(document) << Shown(arguments) << result.out;
        const cJSON* error = cJSON_GetObjectItemCaseSensitive(document.get(), "error");
        // Compared with the code the process really gave, so the document and the exit status
        // cannot drift apart even when both differ from the table.
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(error, "exitCode")),
                  result.exitCode)
            << Shown(arguments) << result.out;
        const char* message =
            cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(error, "message"));
        EXPECT_TRUE(message != nullptr && *message != '\0') << Shown(arguments) << result.out;
    }
}

TEST_F(CliSafety, TheCacheIsFoundAsTheWindowFindsIt) {
    const std::filesystem::path home = m_folder.File("home");
    const std::filesystem::path data = m_folder.File("data");
    // Each row gives the file the cache must end up in. An option wins over ZELVAR_CACHE, an empty
    // ZELVAR_CACHE counts as not set, and a relative XDG_DATA_HOME is ignored in favour of the
    // folder under HOME. None of the folders named here exist beforehand, so the run has to make
    // them.
    const struct {
        Strings arguments;
        Strings environment;
        std::filesystem::path cache;
    } cases[] = {
        {{"--cache-dir", "site/a"}, {}, m_folder.File("site") / "a" / "cache.db"},
        {{"--user-cache-dir"},
         {"XDG_DATA_HOME=" + data.string(), "HOME=" + home.string()},
         data / "zelvar" / "cache.db"},
        {{"--user-cache-dir"},
         {"XDG_DATA_HOME=relative", "HOME=" + home.string()},
         home / ".local" / "share" / "zelvar" / "cache.db"},
        {{"--user-cache-dir"},
         {"XDG_DATA_HOME", "HOME=" + home.string()},
         home / ".local" / "share" / "zelvar" / "cache.db"},
        {{}, {"ZELVAR_CACHE=env.db"}, m_folder.File("env.db")},
        {{"--cache", "opt.db"}, {"ZELVAR_CACHE=env.db"}, m_folder.File("opt.db")},
        {{"--cache-dir", "dir"}, {"ZELVAR_CACHE=env.db"}, m_folder.File("dir") / "cache.db"},
        {{}, {"ZELVAR_CACHE="}, m_folder.File("cache.db")},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A serial of its own for each row proves that this run wrote to the expected file:
        // finding any device there could be the work of an earlier row.
        const std::string sn = "SN" + std::to_string(n++);
        Strings arguments = c.arguments;
        for (const char* word : {"add", sn.c_str(), "10.0.0.1"}) arguments.push_back(word);
        const CliResult result = Run(arguments, Environment(c.environment));
        ASSERT_EQ(result.exitCode, 0) << Shown(arguments) << result.err;
        DeviceMap devices;
        ASSERT_TRUE(DeviceCache(c.cache.string()).Load(devices)) << c.cache;
        EXPECT_NE(devices.Find(FromUtf8(sn)), nullptr) << Shown(arguments) << c.cache;
    }
    // Two ways of naming the cache in one call are refused; neither option silently wins over the
    // other.
    for (const Strings& arguments : {Strings{"--cache", "a.db", "--cache-dir", "d", "list"},
                                     Strings{"--cache-dir", "d", "--user-cache-dir", "list"},
                                     Strings{"--cache", "a.db", "--user-cache-dir", "list"}}) {
        EXPECT_EQ(Run(arguments).exitCode, 2) << Shown(arguments);
    }
    // A folder that cannot be made is a cache that cannot be reached.
    WriteBytes(m_folder.File("plain"), "x");
    // "plain" is a file, so no folder can be made below it. The options themselves are well
    // formed, which is why the code is 3 and not 2.
    const CliResult blocked = Run({"--cache-dir", "plain/sub", "list"});
    EXPECT_EQ(blocked.exitCode, 3) << blocked.err;
    EXPECT_EQ(Lines(blocked.err).size(), 1u) << blocked.err;
}

TEST_F(CliSafety, AddAndTagRefuseWhatNoDeviceHas) {
    Seed({DeviceInfo{.sn = u"SN1", .ip = u"10.0.0.1"}});
    // Taken once, because each call in the table must leave the folder as it was. The digest also
    // notices stray files, which a look at the devices alone would miss.
    const auto before = FolderDigest(m_folder.Path());
    const std::string longest(128, 's');
    // The rows stand right at the limits: 129 characters for a serial, 151 for a tag, and the
    // first and last multicast addresses, or near enough to show the range is refused. Outer white
    // space in a serial is refused and not trimmed, since a trimmed serial would be a different
    // device.
    const struct {
        Strings arguments;
        const char* field;  // the refusal names it
    } refused[] = {
        {{"add", "", "10.0.0.2"}, "serial"},
        {{"add", " SN2", "10.0.0.2"}, "serial"},
        {{"add", "SN2 ", "10.0.0.2"}, "serial"},
        {{"add", "SN2\t", "10.0.0.2"}, "serial"},
        {{"add", longest + "s", "10.0.0.2"}, "serial"},
        {{"add", "SN2", "0.0.0.0"}, "address"},
        {{"add", "SN2", "255.255.255.255"}, "address"},
        {{"add", "SN2", "224.0.0.1"}, "address"},
        {{"add", "SN2", "239.255.255.255"}, "address"},
        {{"add", "SN2", "10.0.0.2", "--tags", std::string(151, 't')}, "tag"},
        {{"add", "SN2", "10.0.0.2", "--tags", std::string(301, 't')}, "tag"},
        {{"tag", " SN1", "x"}, "serial"},
        {{"tag", "", "x"}, "serial"},
    };
    for (const auto& c : refused) {
        const CliResult result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, 2) << Shown(c.arguments) << result.err;
        EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
        EXPECT_NE(result.err.find(c.field), std::string::npos) << result.err;
        EXPECT_EQ(FolderDigest(m_folder.Path()), before) << Shown(c.arguments);
    }
    // The limits themselves are fine.
    for (const Strings& arguments :
         {Strings{"add", longest, "10.0.0.2"},
          Strings{"add", "SN3", "223.255.255.254", "--tags", std::string(150, 't')},
          Strings{"add", "SN4", "240.0.0.1", "--tags", std::string(149, 't') + ";"}}) {
        // These sit just inside the limits: 128 characters of serial, 150 of tag, and addresses on
        // either side of the multicast range. They come after the refusals because they change the
        // folder that the digest was taken of.
        const CliResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 0) << Shown(arguments) << result.err;
    }
}

TEST_F(CliSafety, ImportRefusesWhatNoDeviceHasAndNamesLineAndField) {
    Seed({DeviceInfo{.sn = u"KEEP", .ip = u"10.0.0.1"}});
    // The s suffix is needed where a row holds "\0": a plain literal turned into a std::string
    // would end at the first NUL, and the test would import a harmless short row.
    const struct {
        std::string row;
        const char* field;
    } refused[] = {
        {"N\0L,10.0.0.2,,,,,"s, "serial"},
        {"NUL,10.0.0.2,Z\0,,,,"s, "manufacturer"},
        {"NUL,10.0.0.2,,,,t\0;,"s, "tags"},
        {" SN,10.0.0.2,,,,,", "serial"},
        {"\"SN \",10.0.0.2,,,,,", "serial"},
        {std::string(1 << 20, 's') + ",10.0.0.2,,,,,", "serial"},
        {"SN,0.0.0.0,,,,,", "address"},
        {"SN,255.255.255.255,,,,,", "address"},
        {"SN,230.1.2.3,,,,,", "address"},
        {"SN,10.0.0.2,,,," + std::string(151, 't') + ",", "tag"},
        {"SN,10.0.0.2,,,," + std::string(1 << 20, 't') + ",", "tag"},
    };
    for (const auto& c : refused) {
        WriteBytes(m_folder.File("in.csv"),
                   std::string(kHeader) + "OK,10.0.0.3,,,,,\r\n" + c.row + "\r\n");
        // Taken after in.csv is written, as that file lies in the same folder and changes with
        // each row.
        const auto before = FolderDigest(m_folder.Path());
        const CliResult result = Run({"import", "in.csv"});
        EXPECT_EQ(result.exitCode, 2) << c.field << result.err.substr(0, 300);
        const std::string first = Lines(result.err).at(0);
        EXPECT_NE(first.find("line 3:"), std::string::npos) << first.substr(0, 300);
        EXPECT_NE(first.find(c.field), std::string::npos) << first.substr(0, 300);
        // Two of the rows hold a value of 1048576 characters; the message has to name the field
        // without printing all of it.
        EXPECT_LT(first.size(), 1000u) << "the whole bad value repeated";
        EXPECT_EQ(FolderDigest(m_folder.Path()), before) << c.field;
    }
    // The limits themselves import.
    WriteBytes(m_folder.File("in.csv"), std::string(kHeader) + std::string(128, 's') +
                                            ",10.0.0.2,,,," + std::string(150, 't') + ";,\r\n");
    // The tag here has 150 characters and a ";" after it, so the separator does not count towards
    // the limit.
    const CliResult limits = Run({"import", "in.csv"});
    EXPECT_EQ(limits.exitCode, 0) << limits.err;
}

TEST_F(CliSafety, ScriptConventions) {
    const CliResult version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.starts_with("zelvar ")) << version.out;
    // The version follows the name directly, as a number without a "v" before it, so that a script
    // can split at the space.
    EXPECT_EQ(version.out.find(" v"), std::string::npos) << version.out;

    // An unknown command names every command there is.
    const CliResult help = Run({"--help"});
    // The commands are read from the help text, so a new command is covered here without changing
    // the test.
    std::vector<std::string> commands;
    bool inCommands = false;
    for (const std::string& line : Lines(help.out)) {
        if (line == "Subcommands:") {
            inCommands = true;
        } else if (inCommands && line.empty()) {
            break;
        } else if (inCommands) {
            // A command's line is indented by two spaces and its name ends at the next one: in "
            // list  ..." the space is found at 6, which leaves the 4 characters "list". Without a
            // space the rest of the line is taken.
            commands.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    // With an empty list the loop below would check nothing and pass.
    ASSERT_FALSE(commands.empty()) << help.out;
    // The second call shows that --json does not take the message away from stderr.
    for (const Strings& arguments : {Strings{"lst"}, Strings{"--json", "frobnicate", "x"}}) {
        const CliResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
        for (const std::string& command : commands) {
            EXPECT_NE(result.err.find(command), std::string::npos) << command << result.err;
        }
    }
}

}  // namespace
}  // namespace zelvar::test
