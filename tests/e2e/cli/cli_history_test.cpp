// zelvar history on a cache whose history holds hostile device text: newest first, filtered,
// times in the local zone with their offset, and every output form keeps the text inert.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/DeviceCache.h"
#include "devices/DeviceHistory.h"
#include "tests/support/CliRun.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// 2026-05-01 12:00:00 UTC; shown as 14:00:00+02:00 in the zone the runs get.
constexpr int64_t kNoonUtcMs = 1777636800000;
// POSIX counts the offset in TZ westward, so the minus sign puts this zone two hours ahead of UTC.
// The name ZZZ is made up; the offset comes from the string itself, with no zone database needed.
const char* const kZone = "TZ=ZZZ-02:00";

// Entries are written straight into the cache through WriteHistory and read back by running the
// program, so the tests compare stored fields with printed output.
class CliHistoryTest : public ::testing::Test {
protected:
    // The load has to leave a database file behind, because Write opens it without
    // SQLITE_OPEN_CREATE and would fail on a missing one.
    void SetUp() override {
        DeviceMap none;
        ASSERT_TRUE(DeviceCache(Db()).Load(none));
    }

    std::string Db() const { return m_folder.File("cache.db").string(); }

    // Stores the entries in one transaction. The ASSERT macros return from this helper alone, so
    // after a failure here the calling test still runs on, with the failure recorded.
    void Write(const std::vector<HistoryEntry>& entries) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(Db().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
        // Retention by age would prune entries of 2026 once that is over a year ago.
        ASSERT_TRUE(WriteHistory(db, entries, {.days = 36500}));
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    // The global option goes in front of the subcommand: {"history", "--csv"} runs as --cache, the
    // path, history, --csv. The vector is taken by value, so the caller's list stays as it was.
    CliResult Run(std::vector<std::string> arguments) {
        CliSetup setup;
        setup.environment = {kZone};
        arguments.insert(arguments.begin(), {"--cache", Db()});
        return RunCli(m_folder.Path(), arguments, setup);
    }

    // Builds an entry the given number of minutes after noon UTC, so minutes = 1 is shown as 14:01
    // local. durationMs stays unset, which the JSON form must show as null.
    static HistoryEntry Entry(const char* action, std::string sn, int64_t minutes) {
        HistoryEntry entry;
        entry.timeMs = kNoonUtcMs + minutes * 60000;
        entry.user = "ana";
        entry.host = "desk1";
        entry.program = "zelvar";
        entry.version = "1.01.1001";
        entry.action = action;
        entry.sn = std::move(sn);
        entry.ip = "10.0.0.7";
        entry.outcome = "ok";
        entry.reason = "ok";
        return entry;
    }

    TempFolder m_folder;
};

TEST_F(CliHistoryTest, FormsKeepDeviceTextInertAndGuardFormulas) {
    // ESC ] 0 ; up to BEL is the sequence that sets a terminal's title; printed raw, it would
    // rename the window of whoever lists the history.
    HistoryEntry hostile = Entry("tag", "EVIL\x1b]0;owned\x07", 1);
    // One value covers several CSV hazards: a leading equals sign that a spreadsheet would
    // evaluate, quotes, a comma and a line feed.
    hostile.detail = "=HYPERLINK(\"http://x\"),\n+1";
    hostile.durationMs = 42;
    Write({Entry("add", "A1", 0), hostile});

    const CliResult table = Run({"history"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find('\x07'), std::string::npos) << table.out;
    // Control bytes come out as visible text with upper-case hex digits, so the byte 1b is printed
    // as the four characters \x1B.
    EXPECT_NE(table.out.find("EVIL\\x1B]0;owned\\x07"), std::string::npos) << table.out;
    // Newest first, in the local zone with its offset.
    const size_t tagLine = table.out.find("2026-05-01 14:01:00+02:00");
    const size_t addLine = table.out.find("2026-05-01 14:00:00+02:00");
    ASSERT_NE(tagLine, std::string::npos) << table.out;
    ASSERT_NE(addLine, std::string::npos) << table.out;
    EXPECT_LT(tagLine, addLine);

    const CliResult csv = Run({"history", "--csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    // rfind with position 0 can match at the very start alone, so this checks that the output
    // begins with the header line and its CRLF.
    EXPECT_EQ(csv.out.rfind("time,user,host,program,version,action,serial,ip,outcome,reason,ms,"
                            "detail\r\n",
                            0),
              0u)
        << csv.out;
    EXPECT_NE(csv.out.find("2026-05-01 14:01:00+02:00,ana,desk1,zelvar,1.01.1001,tag,"),
              std::string::npos)
        << csv.out;
    // The apostrophe before the equals sign turns the formula into text, inner quotes are doubled,
    // and the line feed stays inside the quoted field while the record itself ends in CRLF.
    EXPECT_NE(csv.out.find(",42,\"'=HYPERLINK(\"\"http://x\"\"),\n+1\"\r\n"), std::string::npos)
        << csv.out;

    const CliResult json = Run({"--json", "history"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const char* end = nullptr;
    // With the last argument false, cJSON stops after the first value and sets end to what
    // follows. Finding just a newline there proves that one document was printed.
    Json document(cJSON_ParseWithOpts(json.out.c_str(), &end, false), &cJSON_Delete);
    ASSERT_TRUE(document) << json.out;
    EXPECT_EQ(std::string(end), "\n");
    const cJSON* entries = cJSON_GetObjectItemCaseSensitive(document.get(), "history");
    ASSERT_EQ(cJSON_GetArraySize(entries), 2);
    const cJSON* first = cJSON_GetArrayItem(entries, 0);
    // JSON needs no visible escapes of its own: once parsed, serial and detail must equal the
    // stored bytes, control characters included.
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(first, "sn")->valuestring, hostile.sn.c_str());
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(first, "detail")->valuestring,
                 hostile.detail.c_str());
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(first, "time")->valuestring,
                 "2026-05-01 14:01:00+02:00");
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(first, "ms")->valuedouble, 42);
    // Index 1 is the older entry, which has no duration. cJSON_IsNull is false for a missing item,
    // so the key must be present and null.
    EXPECT_TRUE(
        cJSON_IsNull(cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(entries, 1), "ms")));
}

TEST_F(CliHistoryTest, FiltersTakeTheTimeFormsShown) {
    std::vector<HistoryEntry> entries;
    // The entries lie an hour apart, S0 at 14:00 to S4 at 18:00 local time. Odd ones (S1, S3) are
    // power-off, even ones are tag.
    for (int minute = 0; minute < 5; ++minute) {
        entries.push_back(
            Entry(minute % 2 ? "power-off" : "tag", "S" + std::to_string(minute), minute * 60));
    }
    entries[3].user = "bo";
    Write(entries);
    struct Case {
        std::vector<std::string> arguments;
        std::string serials;  // of the entries shown, in order
    };
    // --since includes its instant and --until excludes it: at 16:00, S2 appears in the first and
    // not in the second. A time without an offset is local, and 14:00+00:00 is the same instant as
    // 16:00+02:00. A limit of 0 lifts the limit: the last case drops S4 through --until and still
    // shows both S2 and S0.
    const std::vector<Case> cases = {
        {{}, "S4 S3 S2 S1 S0"},
        {{"--since", "2026-05-01 16:00:00+02:00"}, "S4 S3 S2"},
        {{"--since", "2026-05-01 14:00:00+00:00"}, "S4 S3 S2"},
        {{"--since", "2026-05-01 16:00:00"}, "S4 S3 S2"},
        {{"--until", "2026-05-01 16:00:00"}, "S1 S0"},
        {{"--since", "2026-05-02"}, ""},
        {{"--since", "2026-05-01"}, "S4 S3 S2 S1 S0"},
        {{"--serial", "S2"}, "S2"},
        {{"--action", "power-off"}, "S3 S1"},
        {{"--user", "bo"}, "S3"},
        {{"--limit", "2"}, "S4 S3"},
        {{"--limit", "0", "--action", "tag", "--until", "2026-05-01 18:00:00+02:00"}, "S2 S0"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--json", "history"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CliResult run = Run(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Json document(cJSON_Parse(run.out.c_str()), &cJSON_Delete);
        ASSERT_TRUE(document) << run.out;
        std::string serials;
        const cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(document.get(), "history")) {
            // Joins the serials with single spaces in output order, so one string comparison
            // checks both the selection and the order.
            serials += (serials.empty() ? "" : " ") +
                       std::string(cJSON_GetObjectItemCaseSensitive(entry, "sn")->valuestring);
        }
        EXPECT_EQ(serials, c.serials) << testing::PrintToString(c.arguments);
    }
}

TEST_F(CliHistoryTest, BadInputAndCacheProblems) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };
    // Exit code 2 stands for arguments that cannot be used, including a well-formed date that does
    // not exist and an offset of one digit. Exit code 3 stands for a cache that cannot be read.
    const std::vector<Case> cases = {
        {{"history", "--since", "yesterday"}, 2, "is not a time"},
        {{"history", "--until", "2026-02-30"}, 2, "is not a time"},
        {{"history", "--since", "2026-05-01 14:00:00+2"}, 2, "is not a time"},
        {{"history", "--action", "reboot"}, 2, "--action"},
        {{"history", "--limit", "-1"}, 2, "--limit"},
        {{"--cache", m_folder.File("none.db").string(), "history"}, 3, "could not be read"},
    };
    for (const Case& c : cases) {
        // RunCli is called directly, since Run would put its own --cache in front of the one in
        // the last case.
        const CliResult run = RunCli(m_folder.Path(), c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << testing::PrintToString(c.arguments) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // A cache an older release made, without a history: no entries.
    const CliResult empty = Run({"--json", "history"});
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    // Comparing the whole output shows that the key stays, with an empty array, when there is
    // nothing to list.
    EXPECT_EQ(empty.out, "{\"history\":[]}\n");
}

}  // namespace
}  // namespace zelvar::test
