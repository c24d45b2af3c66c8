// zelvar scan and zelvar power as programs against zelvar-agent processes. Runs only inside
// scripts/netns-run.sh: loopback is the whole network, and every peer is an agent started here.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/JsonPtr.h"
#include "common/Utf.h"
#include "devices/DeviceCache.h"
#include "devices/DeviceHistory.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/CliRun.h"
#include "tests/support/LockingProcess.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

using test::AgentProcess;
using test::CliResult;
using test::CliSetup;
using test::LockingProcess;
using test::RunCli;
using test::TempFolder;
using Strings = std::vector<std::string>;

using Json = JsonPtr;

// A text that does not parse is recorded as a failure, but the caller goes on with a null pointer.
// The cJSON lookups used here accept null and return null, so later checks fail instead of
// crashing.
Json Parse(const std::string& text) {
    Json json(cJSON_Parse(text.c_str()));
    EXPECT_NE(json, nullptr) << text;
    return json;
}

// An absent item and one that is not a string both give "<missing>", so a comparison fails with a
// readable value and no null pointer reaches std::string.
std::string Text(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : "<missing>";
}

// Bytes that would steer a terminal: C0 controls other than the line end, DEL, C1 controls.
bool HasSteeringText(const std::string& text) {
    // The text is decoded first because the byte values of C1 controls also occur inside ordinary
    // UTF-8 characters: U+00DC is C3 9C, and a test on bytes would flag its 9C.
    const std::u16string wide = FromUtf8(text);
    return std::any_of(wide.begin(), wide.end(), [](char16_t c) {
        return (c < 0x20 && c != u'\n') || (c >= 0x7F && c <= 0x9F);
    });
}

// Counts line ends, so a last line without one is not counted.
std::size_t LineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. An agent that
// fails to start is therefore reported here, and the test continues with the object.
std::unique_ptr<AgentProcess> StartAgent(Strings arguments) {
    auto agent = std::make_unique<AgentProcess>(std::move(arguments));
    EXPECT_TRUE(agent->Start());
    return agent;
}

// The program under test and the test code share one cache file in the test's own folder. Tests
// seed it through Cache(), run the program, then look at what it left there through Cached() or
// plain SQL.
class CliNetns : public ::testing::Test {
protected:
    // Puts the fixture's cache in front of the caller's arguments. Tests that need another cache
    // file call RunCli themselves.
    CliResult Zelvar(Strings arguments, const CliSetup& setup = {}) {
        arguments.insert(arguments.begin(), {"--cache", m_folder.File("cache.db").string()});
        return RunCli(m_folder.Path(), arguments, setup);
    }
    DeviceCache Cache() const { return DeviceCache(m_folder.File("cache.db").string()); }
    // Loads a fresh snapshot from the file. A map taken before a run does not show what the run
    // changed, so tests call this again afterwards.
    DeviceMap Cached() const {
        DeviceMap devices;
        EXPECT_TRUE(Cache().Load(devices));
        return devices;
    }

    TempFolder m_folder;
};

// By default a scan adds and updates what answered and keeps every other device, listing it;
// the kept rows are byte for byte as they were.
TEST_F(CliNetns, ScanKeepsTheDevicesItDidNotHear) {
    // A1 answers from another address than the cached one, so the scan has to update its address
    // while keeping its tags and last activity. No agent runs for X9.
    auto a1 = StartAgent({"--serial", "A1", "--address", "127.0.1.1"});
    ASSERT_TRUE(
        Cache().StoreBatch({{u"A1", u"rack3;", u"127.0.9.1", u"", u"", u"", u"2024-05-06 07:08:09"},
                            {u"X9", u"hand;", u"127.0.9.9", u" ", u"", u"", u""}}));
    // The row is read with SQL so that the comparison covers each column as stored. Its agent
    // version is a single space, which a rewrite that trims or normalizes values would change.
    const auto x9Before =
        QuerySql(m_folder.File("cache.db"), "SELECT * FROM DEVICEINFO WHERE SN='X9'");

    const CliResult result = Zelvar({"--json", "scan"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Json json = Parse(result.out);
    const cJSON* devices = cJSON_GetObjectItemCaseSensitive(json.get(), "devices");
    // Only the device that answered is in "devices"; the one that was kept is listed apart in
    // "notHeard".
    ASSERT_EQ(cJSON_GetArraySize(devices), 1);
    EXPECT_EQ(Text(cJSON_GetArrayItem(devices, 0), "tags"), "rack3;");
    const cJSON* notHeard = cJSON_GetObjectItemCaseSensitive(json.get(), "notHeard");
    ASSERT_EQ(cJSON_GetArraySize(notHeard), 1);
    EXPECT_EQ(Text(cJSON_GetArrayItem(notHeard, 0), "sn"), "X9");
    EXPECT_EQ(Text(cJSON_GetArrayItem(notHeard, 0), "tags"), "hand;");
    // cJSON_IsFalse is false for a missing item, so "removed" has to be present, not merely unset.
    EXPECT_TRUE(cJSON_IsFalse(
        cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(notHeard, 0), "removed")));

    const DeviceMap cached = Cached();
    EXPECT_EQ(Serials(cached), (std::vector<std::u16string>{u"A1", u"X9"}));
    EXPECT_EQ(cached.Find(u"A1")->ip, u"127.0.1.1");
    EXPECT_EQ(cached.Find(u"A1")->tags, u"rack3;");
    EXPECT_EQ(cached.Find(u"A1")->lastActivity, u"2024-05-06 07:08:09");
    EXPECT_EQ(QuerySql(m_folder.File("cache.db"), "SELECT * FROM DEVICEINFO WHERE SN='X9'"),
              x9Before);

    // The table form names the device not heard too.
    const CliResult text = Zelvar({"scan"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("Not heard"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("#X9"), std::string::npos) << text.out;
}

// A scan that heard nothing it could read, or that the answer limit cut, is no evidence that a
// device is gone: even --replace removes nothing, and the exit code says why.
TEST_F(CliNetns, ScanWithoutEvidenceRemovesNothing) {
    // Both devices are stored once and the cases run over the same cache. The limit case has to
    // stay last: it may add A2, and the cases with exit code 6 expect exactly two devices.
    ASSERT_TRUE(Cache().StoreBatch({{.sn = u"A1", .tags = u"rack3;", .ip = u"127.0.1.1"},
                                    {.sn = u"X9", .tags = u"hand;", .ip = u"127.0.9.9"}}));
    const Strings a1 = {"--serial", "A1", "--address", "127.0.1.1"};
    const Strings a2 = {"--serial", "A2", "--address", "127.0.1.2"};
    // Exit code 6 covers a scan without one readable answer, whether the answers could not be
    // opened or none came. Exit code 7 covers a scan that was cut by the limit.
    const struct {
        const char* name;
        std::vector<Strings> agents;
        Strings arguments;
        Strings environment;
        int exitCode;
        const char* says;
    } cases[] = {
        {"answers that no key of ours opens",
         {{"--serial", "W1", "--address", "127.0.1.3", "--wrong-key"}},
         {"--json", "scan", "--replace"},
         {},
         6,
         "the discovery key and IV"},
        // The devices cannot open the request, so they stay silent.
        {"a key the devices do not use",
         {a1, a2},
         {"--json", "scan", "--replace"},
         {"ZELVAR_DISCOVERY_KEY=NOTTHEDEVICEKEY!"},
         6,
         "no device answered"},
        {"the answer limit cut it",
         {a1, a2},
         {"--json", "scan", "--replace", "--limit", "1"},
         {},
         7,
         "removed nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The agents belong to one pass of the loop, so those of one case do not answer in the
        // next.
        std::vector<std::unique_ptr<AgentProcess>> agents;
        for (const Strings& arguments : c.agents) agents.push_back(StartAgent(arguments));
        CliSetup setup;
        setup.environment = c.environment;
        const CliResult result = Zelvar(c.arguments, setup);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        const Json json = Parse(result.out);
        // Even a failed scan prints a JSON document, with the failure in its "error" item.
        EXPECT_NE(cJSON_GetObjectItemCaseSensitive(json.get(), "error"), nullptr) << result.out;
        // The one device the limit let in may have been added; nothing was taken away.
        const DeviceMap cached = Cached();
        // An ASSERT, because the lines below dereference what Find returns for these two serials.
        ASSERT_TRUE(cached.Contains(u"A1") && cached.Contains(u"X9"));
        EXPECT_EQ(cached.Find(u"A1")->tags, u"rack3;");
        EXPECT_EQ(cached.Find(u"X9")->tags, u"hand;");
        if (c.exitCode == 6) {
            EXPECT_EQ(cached.Count(), 2u);
        }
        if (c.exitCode == 7) {
            const cJSON* answers = cJSON_GetObjectItemCaseSensitive(json.get(), "answers");
            // Two agents answer and the limit is 1, so exactly one answer is over it.
            EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(answers, "overLimit")->valueint, 1);
            EXPECT_NE(result.err.find("--limit"), std::string::npos) << result.err;
        }
    }
}

TEST_F(CliNetns, ScanReplaceMakesTheCacheWhatAnsweredKeepingTags) {
    // The three devices cover the cases of a replace: A1 is known and answers from a new address,
    // A2 is new, and X9 is known but silent.
    auto a1 = StartAgent({"--serial", "A1", "--address", "127.0.1.1"});
    auto a2 = StartAgent({"--serial", "A2", "--address", "127.0.1.2"});
    ASSERT_TRUE(
        Cache().StoreBatch({{u"A1", u"rack3;", u"127.0.9.1", u"", u"", u"", u"2024-05-06 07:08:09"},
                            {u"X9", u"hand;", u"127.0.9.9", u" ", u"", u"", u""}}));

    const CliResult result = Zelvar({"--json", "scan", "--replace"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Two answers stay below the default limit of 10. Had the limit been reached, --replace would
    // have removed nothing and X9 would still be there.
    EXPECT_EQ(result.err.find("answer limit"), std::string::npos) << result.err;
    const Json json = Parse(result.out);
    const cJSON* devices = cJSON_GetObjectItemCaseSensitive(json.get(), "devices");
    ASSERT_EQ(cJSON_GetArraySize(devices), 2);
    EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(json.get(), "limitReached")));
    const cJSON* first = cJSON_GetArrayItem(devices, 0);
    // The order is fixed by the output, A1 before A2, and must not depend on which agent answers
    // first.
    EXPECT_EQ(Text(first, "sn"), "A1");
    EXPECT_EQ(Text(first, "ip"), "127.0.1.1");
    EXPECT_EQ(Text(first, "tags"), "rack3;");
    EXPECT_EQ(Text(first, "lastActivity"), "2024-05-06 07:08:09");
    EXPECT_EQ(Text(cJSON_GetArrayItem(devices, 1), "sn"), "A2");
    const cJSON* device = nullptr;
    cJSON_ArrayForEach(device, devices) {
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(device, "stored")));
    }

    const cJSON* interfaces = cJSON_GetObjectItemCaseSensitive(json.get(), "interfaces");
    ASSERT_GE(cJSON_GetArraySize(interfaces), 1);
    // The answers are summed over the interfaces, since the test does not care which of them
    // received a given answer. The sum must be the two devices.
    int taken = 0;
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, interfaces) {
        for (const char* name :
             {"address", "sent", "error", "datagrams", "taken", "unreadable", "overLimit"}) {
            // Checks that the key exists. A JSON null is still an item in cJSON, so an "error"
            // without content passes.
            EXPECT_NE(cJSON_GetObjectItemCaseSensitive(entry, name), nullptr) << name;
        }
        taken += cJSON_GetObjectItemCaseSensitive(entry, "taken")->valueint;
    }
    EXPECT_EQ(taken, 2);
    const cJSON* notHeard = cJSON_GetObjectItemCaseSensitive(json.get(), "notHeard");
    ASSERT_EQ(cJSON_GetArraySize(notHeard), 1);
    // The same list that reports kept devices with "removed" false reports X9 with true here.
    EXPECT_TRUE(
        cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(notHeard, 0), "removed")));

    // The cache holds what the scan printed: the hand-added device that did not answer is gone.
    const DeviceMap cached = Cached();
    EXPECT_EQ(cached.Count(), 2u);
    EXPECT_FALSE(cached.Contains(u"X9"));
    EXPECT_EQ(cached.Find(u"A1")->tags, u"rack3;");
    EXPECT_EQ(cached.Find(u"A2")->ip, u"127.0.1.2");
}

// A cache that stays locked through the scan: the devices are printed, each marked as not
// stored, the exit code says the cache failed and names them, and the wait for the lock ends
// after the busy timeout.
TEST_F(CliNetns, ScanTellsEveryDeviceTheLockedCacheDidNotTake) {
    auto a1 = StartAgent({"--serial", "A1", "--address", "127.0.1.1"});
    auto a2 = StartAgent({"--serial", "A2", "--address", "127.0.1.2"});
    ASSERT_TRUE(Cache().StoreBatch({{.sn = u"X9", .ip = u"127.0.9.9"}}));
    // The result is declared outside the block because it has to outlive the lock. The lock's
    // scope ends before the cache is read again below.
    std::optional<CliResult> result;
    {
        LockingProcess lock(m_folder.File("cache.db"),
                            LockingProcess::Kind::SqliteWriteTransaction);
        // Without this check a lock that was not obtained would let the scan store its devices,
        // and the failures below would point at the wrong cause.
        ASSERT_TRUE(lock.Locked());
        result = Zelvar({"--json", "scan"});
    }
    ASSERT_EQ(result->exitCode, 3) << result->err;
    EXPECT_NE(result->err.find("did not take every device of the scan"), std::string::npos)
        << result->err;
    EXPECT_NE(result->err.find("\"A1\" \"A2\""), std::string::npos) << result->err;
    const Json json = Parse(result->out);
    const cJSON* devices = cJSON_GetObjectItemCaseSensitive(json.get(), "devices");
    ASSERT_EQ(cJSON_GetArraySize(devices), 2);
    const cJSON* device = nullptr;
    cJSON_ArrayForEach(device, devices) {
        // The devices were heard but not written, so they are still listed, with an explicit
        // false.
        EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(device, "stored")));
    }
    EXPECT_EQ(Serials(Cached()), std::vector<std::u16string>{u"X9"});
}

TEST_F(CliNetns, AnswerLimitDropsTheEleventhAnswerUnlessDebugModeIsOn) {
    std::vector<std::unique_ptr<AgentProcess>> agents;
    // Eleven devices are one more than the default limit of 10, so one answer is left out when the
    // limit applies.
    for (int i = 1; i <= 11; ++i) {
        agents.push_back(StartAgent(
            {"--serial", "A" + std::to_string(i), "--address", "127.0.1." + std::to_string(i)}));
    }
    struct Case {
        const char* debug;
        int devices;
        bool limitLine;
        bool warning;
    };
    // The order of the two runs matters. A plain scan keeps cached devices, so the first leaves 10
    // and the second brings the cache to 11; the other way round the cache would already hold 11
    // when 10 are expected.
    for (const Case& c : {Case{"0", 10, true, false}, Case{"1", 11, false, true}}) {
        setenv("ZELVAR_DEBUG", c.debug, 1);
        const CliResult result = Zelvar({"--json", "scan", "--verbose"});
        // Unset before the first ASSERT, so that a failing check cannot leave debug mode on for
        // the tests that follow.
        unsetenv("ZELVAR_DEBUG");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const Json json = Parse(result.out);
        EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(json.get(), "devices")),
                  c.devices)
            << c.debug;
        EXPECT_EQ(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(json.get(), "limitReached")),
                  c.limitLine);
        // Comparing the result of the search with the flag checks both directions: the line has to
        // appear in the first run and be absent in the second.
        EXPECT_EQ(
            result.err.find("answer limit 10 reached: 1 answer was left out; --limit or the "
                            "zelvar.limit setting raises it up to 100000") != std::string::npos,
            c.limitLine)
            << result.err;
        EXPECT_EQ(result.err.find("Debug mode is enabled. Please disable it in production!") !=
                      std::string::npos,
                  c.warning)
            << result.err;
        // --verbose prints the per-interface figures.
        EXPECT_NE(result.err.find("Over limit"), std::string::npos) << result.err;
        EXPECT_EQ(Cached().Count(), static_cast<std::size_t>(c.devices));
    }
}

TEST_F(CliNetns, PowerGivesEveryDeviceItsReasonAndStoresSuccessesOnly) {
    // serial, agent options, the record's agent version, ok, reason, status
    struct Case {
        const char* serial;
        Strings agentOptions;
        // The version the cache holds for the device, which can differ from what its agent was
        // started with. B3 and B4 run the same agent: with a version in the record the command is
        // rejected, with an empty one it is accepted.
        const char16_t* recordVersion;
        bool ok;
        const char* reason;
        int status;  // -1: null
    };
    // A status of 0 or 2 counts as success, 1 as rejected and 3 as a device error. B6 and B7 give
    // no usable answer, so there is no status to report and the JSON holds null.
    const std::vector<Case> cases = {
        {"B1", {}, u"2.0.1", true, "ok", 0},
        {"B2", {"--power-status", "2"}, u"2.0.1", true, "ok", 2},
        {"B3", {"--agent-version", ""}, u"2.0.1", false, "rejected", 1},
        {"B4", {"--agent-version", ""}, u"", true, "ok", 0},
        {"B5", {"--power-status", "3"}, u"2.0.1", false, "device-error", 3},
        {"B6", {"--power-silent"}, u"2.0.1", false, "no-answer", -1},
        {"B7", {"--power-garbage"}, u"2.0.1", false, "bad-answer", -1},
    };
    std::vector<std::unique_ptr<AgentProcess>> agents;
    std::vector<DeviceInfo> records;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string address = "127.0.2." + std::to_string(i + 1);
        Strings options{"--serial", cases[i].serial, "--address", address};
        options.insert(options.end(), cases[i].agentOptions.begin(), cases[i].agentOptions.end());
        agents.push_back(StartAgent(options));
        // The fixed old last activity serves as a marker: a successful command has to replace it
        // and a failed one has to leave it.
        records.push_back({FromUtf8(cases[i].serial), u"t;", FromUtf8(address),
                           cases[i].recordVersion, u"", u"", u"2020-01-01 00:00:00"});
    }
    // With 1 the commands go one after another; 16 is more than the seven devices, so none has to
    // wait for a place. Both runs must give the same results in the same order.
    for (const char* parallel : {"1", "16"}) {
        // Storing the records again sets the last activity back, since the first pass has changed
        // it for the devices that succeeded.
        ASSERT_TRUE(Cache().StoreBatch(records));
        const CliResult result =
            Zelvar({"--json", "power", "off", "--all", "--parallel", parallel});
        // Three of seven succeed (B1, B2 and B4), but one failure is enough for exit code 1.
        EXPECT_EQ(result.exitCode, 1) << result.err;
        const Json json = Parse(result.out);
        EXPECT_EQ(Text(json.get(), "action"), "off");
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(json.get(), "succeeded")->valueint, 3);
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(json.get(), "failed")->valueint, 4);
        const cJSON* results = cJSON_GetObjectItemCaseSensitive(json.get(), "results");
        ASSERT_EQ(cJSON_GetArraySize(results), static_cast<int>(cases.size()));
        const DeviceMap cached = Cached();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            // Results are matched by index, so they have to follow the order of the records and
            // not the order in which the answers arrive.
            const cJSON* item = cJSON_GetArrayItem(results, static_cast<int>(i));
            EXPECT_EQ(Text(item, "sn"), c.serial);
            EXPECT_EQ(Text(item, "ip"), "127.0.2." + std::to_string(i + 1));
            EXPECT_EQ(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(item, "ok")), c.ok) << c.serial;
            EXPECT_EQ(Text(item, "reason"), c.reason) << c.serial;
            const cJSON* status = cJSON_GetObjectItemCaseSensitive(item, "status");
            if (c.status < 0) {
                EXPECT_TRUE(cJSON_IsNull(status)) << c.serial;
            } else {
                EXPECT_EQ(status->valueint, c.status) << c.serial;
            }
            EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(item, "ms")));
            const DeviceInfo* record = cached.Find(FromUtf8(c.serial));
            ASSERT_NE(record, nullptr);
            // Both sides are booleans: the time must have moved exactly when the command
            // succeeded.
            EXPECT_EQ(record->lastActivity != u"2020-01-01 00:00:00", c.ok) << c.serial;
            EXPECT_EQ(record->tags, u"t;");
        }
        // The error names how many failed and each reason with its count, in name order.
        std::map<std::string, int> reasons;
        int failed = 0;
        for (const Case& c : cases) {
            if (!c.ok) ++reasons[c.reason], ++failed;
        }
        std::string message =
            std::to_string(failed) + " of " + std::to_string(cases.size()) + " devices failed: ";
        // std::map iterates in key order, which gives "4 of 7 devices failed: bad-answer 1,
        // device-error 1, no-answer 1, rejected 1". The prefix ends in a space, so the first
        // reason gets no comma.
        for (const auto& [reason, count] : reasons) {
            message += (message.back() == ' ' ? "" : ", ") + reason + " " + std::to_string(count);
        }
        const cJSON* error = cJSON_GetObjectItemCaseSensitive(json.get(), "error");
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(error, "exitCode")), 1);
        EXPECT_EQ(Text(error, "message"), message);
        EXPECT_TRUE(result.err.starts_with("zelvar: " + message + "\n")) << result.err;
    }

    // Every command sent has its history entry, with the outcome, reason and time it took.
    std::map<std::string, int> entries;
    ASSERT_TRUE(ReadHistory(m_folder.File("cache.db").string(), {}, [&](const HistoryEntry& e) {
        ++entries[e.sn];
        const auto c = std::find_if(cases.begin(), cases.end(),
                                    [&](const Case& c) { return e.sn == c.serial; });
        EXPECT_NE(c, cases.end()) << e.sn;
        // EXPECT does not stop the callback, so an unknown serial has to leave here, before c is
        // dereferenced.
        if (c == cases.end()) return true;
        EXPECT_EQ(e.action, "power-off");
        EXPECT_EQ(e.program, "zelvar");
        EXPECT_EQ(e.outcome, c->ok ? "ok" : "failed") << e.sn;
        EXPECT_EQ(e.reason, c->reason) << e.sn;
        // The position in the table gives the address, by the same index plus one that was used to
        // start the agents.
        EXPECT_EQ(e.ip, "127.0.2." + std::to_string(c - cases.begin() + 1));
        EXPECT_TRUE(e.durationMs.has_value());
        return true;
    }));
    // Two entries for each device, one from each of the two --parallel runs. A serial without
    // entries reads as 0 from the map and fails too.
    for (const Case& c : cases) EXPECT_EQ(entries[c.serial], 2) << c.serial;

    // A history the file cannot take fails the write of the times with it, and exit 3 names
    // them; the commands were sent all the same and their results are told.
    ASSERT_TRUE(ExecSql(m_folder.File("cache.db"), "DROP TABLE HISTORY; CREATE TABLE HISTORY(X);"));
    // Puts the old last activity back once more, so the final loop can tell whether the failed
    // write changed it.
    ASSERT_TRUE(Cache().StoreBatch(records));
    const CliResult broken = Zelvar({"--json", "power", "off", "--all"});
    // The failed store outweighs the failed devices: the same four fail as before, yet the exit
    // code is 3 and not 1.
    EXPECT_EQ(broken.exitCode, 3) << broken.err;
    const Json json = Parse(broken.out);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(json.get(), "succeeded")->valueint, 3);
    EXPECT_NE(broken.err.find("the last activity of \"B1\" was not stored"), std::string::npos)
        << broken.err;
    // B3 was rejected, so it has no new last activity to lose and the message names just its
    // history entry. B1 succeeded and is named for its last activity.
    EXPECT_NE(broken.err.find("the history entry of \"B3\" was not stored"), std::string::npos)
        << broken.err;
    // The times and the history entries stand or fall together, so even the devices that succeeded
    // keep their old time.
    for (const auto& [sn, record] : Cached()) {
        EXPECT_EQ(record.lastActivity, u"2020-01-01 00:00:00") << ToUtf8(sn);
    }
}

// scan, power and refresh, failed one way each, give exactly one JSON document whose "error"
// holds the exit code and a message (the other commands' rows are in cli_safety_test).
TEST_F(CliNetns, EveryCommandThatSendsAndFailsGivesOneJsonDocumentWithItsError) {
    // R1 has an agent and R2 has none, so a refresh of both fails for R2 alone.
    auto agent = StartAgent({"--serial", "R1", "--address", "127.0.7.1"});
    ASSERT_TRUE(Cache().StoreBatch({{.sn = u"R1", .ip = u"127.0.7.1", .agentVersion = u"2.0.1"},
                                    {.sn = u"R2", .ip = u"127.0.7.2", .agentVersion = u"2.0.1"}}));
    const std::string notADatabase = m_folder.File("not-a-db").string();
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the program opens it.
    std::ofstream(notADatabase) << "this is not a database\n";
    const std::string cache = m_folder.File("cache.db").string();
    // The first three rows fail on the cache itself, with exit code 3. The others reach the
    // devices step, where one failing device out of those named gives exit code 1 and a count by
    // reason.
    const struct {
        Strings arguments;
        int exitCode;
        const char* says;  // in the error's message
    } cases[] = {
        {{"--cache", notADatabase, "scan"}, 3, "could not be read"},
        {{"--cache", notADatabase, "power", "off", "--all"}, 3, "could not be read"},
        {{"--cache", notADatabase, "refresh", "--all"}, 3, "could not be read"},
        {{"--cache", cache, "power", "off", "SN404"}, 1, "1 of 1 devices failed: unknown-device 1"},
        {{"--cache", cache, "refresh", "R1", "SN404"}, 1, "1 of 2 devices failed: not-found 1"},
        {{"--cache", cache, "refresh", "R1", "R2", "--wait", "200"},
         1,
         "1 of 2 devices failed: no-answer 1"},
    };
    for (const auto& c : cases) {
        Strings arguments = c.arguments;
        // --json goes first, ahead of --cache and the subcommand. The rows bring their own
        // --cache, so RunCli is used instead of Zelvar.
        arguments.insert(arguments.begin(), "--json");
        const CliResult result = RunCli(m_folder.Path(), arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << ::testing::PrintToString(arguments) << result.err;
        const char* end = nullptr;
        const Json document(cJSON_ParseWithOpts(result.out.c_str(), &end, false));
        // Something printed after the document, such as a second one, would make end point at more
        // than the final newline.
        ASSERT_TRUE(document != nullptr && std::string(end) == "\n") << result.out;
        const cJSON* error = cJSON_GetObjectItemCaseSensitive(document.get(), "error");
        // The code inside the document has to match the one the process ended with.
        // cJSON_GetNumberValue gives NaN for a missing item, which equals nothing, so an absent
        // code fails.
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(error, "exitCode")),
                  result.exitCode)
            << result.out;
        EXPECT_NE(Text(error, "message").find(c.says), std::string::npos) << result.out;
    }
}

TEST_F(CliNetns, ScanAndPowerOutputIsSafeForTerminalsAndScripts) {
    // The serial ends in the sequence that clears the screen. The manufacturer carries a title
    // sequence, and the model a line break followed by text that imitates a line of zelvar's own.
    const std::string serial = "D1\x1b[2J";
    auto agent =
        StartAgent({"--serial", serial, "--address", "127.0.4.1", "--manufacturer",
                    "\x1b]0;owned\x07", "--model", "M\nzelvar: power: power result sn=FORGED"});
    const CliResult scan = Zelvar({"scan"});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_FALSE(HasSteeringText(scan.out)) << scan.out;
    // The line break in the model would add a fourth line if it were printed as it is.
    EXPECT_EQ(LineCount(scan.out), 3u) << scan.out;  // header, the device, the total
    ASSERT_NE(Cached().Find(FromUtf8(serial)), nullptr);
    // Escaping belongs to the output alone: the cache keeps the model as the device sent it. The
    // temporary map lives until the end of the statement, so the pointer from Find is valid here.
    EXPECT_EQ(Cached().Find(FromUtf8(serial))->model, u"M\nzelvar: power: power result sn=FORGED");

    const CliResult power = Zelvar({"power", "off", "--all"});
    ASSERT_EQ(power.exitCode, 0) << power.err;
    EXPECT_FALSE(HasSteeringText(power.out)) << power.out;
    EXPECT_EQ(LineCount(power.out), 3u) << power.out;  // header, the device, the result text
    EXPECT_EQ(power.out.find('#'), std::string::npos) << power.out;
    // The line break in front and the space behind tie the match to the first column: the row
    // starts with the escaped serial, and nothing else is attached to it.
    EXPECT_NE(power.out.find("\nD1\\x1B[2J "), std::string::npos) << power.out;

    // The progress bar only where a terminal can redraw it, and never with --quiet.
    struct Case {
        Strings arguments;
        Strings environment;
        bool progress;
    };
    const std::vector<Case> cases = {
        {{"power", "off", "--all"}, {"TERM=xterm"}, true},
        {{"power", "off", "--all"}, {"TERM=dumb"}, false},
        {{"power", "off", "--all"}, {"TERM"}, false},
        {{"--quiet", "power", "off", "--all"}, {"TERM=xterm"}, false},
    };
    for (const Case& c : cases) {
        CliSetup setup;
        // Standard error alone is a terminal here, because that is where the progress bar is
        // looked for.
        setup.err = CliSetup::Stream::Terminal;
        setup.environment = c.environment;
        const CliResult result = Zelvar(c.arguments, setup);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // With one device the bar's count ends at 1/1, so finding that text tells whether a bar
        // was drawn.
        EXPECT_EQ(result.err.find("1/1") != std::string::npos, c.progress)
            << ::testing::PrintToString(c.arguments) << c.environment[0] << result.err;
        // Without --quiet the results must still be printed; with it, standard output stays empty
        // even though the command succeeded.
        EXPECT_FALSE(result.out.empty() && c.arguments[0] != "--quiet");
        if (c.arguments[0] == "--quiet") {
            EXPECT_TRUE(result.out.empty()) << result.out;
        }
    }

    // A search that matches nothing is a failure with one line that repeats the search text, and
    // no empty table is printed.
    const CliResult none = Zelvar({"power", "off", "--search", "rack9"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(LineCount(none.err), 1u) << none.err;
    EXPECT_NE(none.err.find("rack9"), std::string::npos) << none.err;
    EXPECT_TRUE(none.out.empty()) << none.out;
}

TEST_F(CliNetns, PowerExitCodesTellWhatWentWrong) {
    // The log of a verbose agent is what shows, at the end, which commands were really sent.
    auto agent = StartAgent({"--serial", "C1", "--address", "127.0.3.1", "--verbose"});
    ASSERT_TRUE(Cache().StoreBatch({{u"C1", u"rack3;", u"127.0.3.1", u"2.0.1", u"", u"", u""}}));
    const std::string notADatabase = m_folder.File("not-a-db").string();
    std::ofstream(notADatabase) << "this is not a database\n";
    struct Case {
        Strings arguments;
        int exitCode;
    };
    // Exit code 1 covers devices that are not found, in whole or in part. Exit code 2 covers a
    // missing target, an unknown action, --all together with a serial, and a number out of range.
    const std::vector<Case> cases = {
        {{"power", "reset", "C1"}, 0},
        {{"power", "reset", "--search", "rack3"}, 0},
        {{"power", "reset", "--search", "nothing-matches"}, 1},
        {{"power", "reset", "C1", "C404"}, 1},
        {{"power", "reset"}, 2},
        {{"power", "restart", "C1"}, 2},
        {{"power", "reset", "--all", "C1"}, 2},
        {{"power", "reset", "--all", "--parallel", "0"}, 2},
    };
    for (const Case& c : cases) {
        const CliResult result = Zelvar(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode)
            << ::testing::PrintToString(c.arguments) << result.err;
    }
    // The bad cache must give the same exit code for a command that reads its devices from it and
    // for one that would write to it.
    for (const Strings& command : {Strings{"power", "off", "--all"}, Strings{"scan"}}) {
        Strings arguments{"--cache", notADatabase};
        arguments.insert(arguments.end(), command.begin(), command.end());
        const CliResult result = RunCli(m_folder.Path(), arguments);
        EXPECT_EQ(result.exitCode, 3) << result.err;
    }
    // The usage errors sent nothing: only the good runs reached the agent.
    const std::string log = agent->ErrorOutput();
    std::size_t resets = 0;
    // Searching on from one past the last match counts each occurrence once.
    for (std::size_t at = log.find("reset for C1"); at != std::string::npos;
         at = log.find("reset for C1", at + 1)) {
        ++resets;
    }
    // The three are C1 by serial, C1 by its tag, and C1 next to the unknown C404: the unknown
    // serial makes that run fail but does not hold back the command for C1.
    EXPECT_EQ(resets, 3u) << log;
}

// A hard open-file limit below --parallel: zelvar sends with fewer requests in flight and says
// so, and no device fails for it.
TEST_F(CliNetns, PowerWithinAnOpenFileLimitTooSmallForParallelFailsNoDevice) {
    constexpr int kDevices = 120;
    // One agent process stands for the 120 devices, on consecutive addresses from the one given.
    auto agent = StartAgent(
        {"--prefix", "F", "--count", std::to_string(kDevices), "--address", "127.0.6.1"});
    std::vector<DeviceInfo> records;
    for (int i = 1; i <= kDevices; ++i) {
        // Adding 1000 gives the serials F1001 to F1120, all of the same width, so sorting them as
        // text keeps the numeric order.
        const std::string sn = "F" + std::to_string(1000 + i);
        records.push_back(
            {FromUtf8(sn), u"", FromUtf8("127.0.6." + std::to_string(i)), u"2.0.1", u"", u"", u""});
    }
    ASSERT_TRUE(Cache().StoreBatch(records));
    // In a child, so that the lowered hard limit (which cannot be raised again) is its own.
    int pipeFds[2];
    // The child cannot hand its result back through memory, so it sends it as text through this
    // pipe.
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        // Soft and hard limit are both lowered, so the program that inherits them cannot raise its
        // own soft limit to make room.
        const rlimit low{100, 100};
        if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(2);
        const CliResult result = Zelvar({"--json", "power", "off", "--all", "--parallel", "1000"});
        // The report is the exit code, a line break, the error text, an empty line and then the
        // JSON. The parent takes it apart by these breaks.
        const std::string report =
            std::to_string(result.exitCode) + "\n" + result.err + "\n\n" + result.out;
        const bool written =
            write(pipeFds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        // _exit leaves at once, without the exit handlers and stream flushes that the child
        // inherited from the test program and that belong to the parent.
        _exit(written ? 0 : 1);
    }
    // The parent has to close its copy of the write end. While one is open, read waits for more
    // data and the loop below would not end.
    close(pipeFds[1]);
    std::string report;
    char buffer[4096];
    // Reading comes before waitpid: a report larger than the pipe's buffer blocks the child in
    // write, and a parent already waiting for it would wait forever.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;

    const std::size_t firstLine = report.find('\n');
    // For the report "0\nmsg\n\n\n{}", firstLine is 1 and outStart is 5, so the error text is
    // "msg" and the rest is "\n{}". cJSON skips the leading line break.
    const std::size_t outStart = report.find("\n\n", firstLine);
    ASSERT_NE(outStart, std::string::npos);
    EXPECT_EQ(report.substr(0, firstLine), "0") << report;
    const std::string err = report.substr(firstLine + 1, outStart - firstLine - 1);
    // As many as there are devices were wanted, fewer fit.
    EXPECT_NE(err.find("requests in flight instead of " + std::to_string(kDevices)),
              std::string::npos)
        << err;
    const Json json = Parse(report.substr(outStart + 2));
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(json.get(), "succeeded")->valueint, kDevices);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(json.get(), "failed")->valueint, 0);
}

// The credential a device expects, given to zelvar by the user's settings file alone.
TEST_F(CliNetns, PowerTakesTheCredentialFromTheSettingsFile) {
    // Set just while the agent starts, so the agent expects this credential while the zelvar runs
    // below do not get it from the environment.
    setenv("ZELVAR_POWER_CREDENTIAL_V2", "site-credential", 1);
    auto agent = StartAgent({"--serial", "F1", "--address", "127.0.4.1"});
    unsetenv("ZELVAR_POWER_CREDENTIAL_V2");
    ASSERT_TRUE(Cache().StoreBatch({{.sn = u"F1", .ip = u"127.0.4.1", .agentVersion = u"2.0.1"}}));
    const std::string config = m_folder.File("config").string();
    std::filesystem::create_directories(config + "/zelvar");
    std::ofstream(config + "/zelvar/zelvar.conf") << "[power]\ncredential-v2 = site-credential\n";
    std::filesystem::permissions(
        config + "/zelvar/zelvar.conf",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Points at a folder that does not exist, so this run cannot pick up a settings file,
    // including one of the person running the tests.
    setenv("XDG_CONFIG_HOME", m_folder.File("no-config").c_str(), 1);
    const CliResult without = Zelvar({"--json", "power", "off", "F1"});
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const CliResult with = Zelvar({"--json", "power", "off", "F1"});
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(without.exitCode, 1) << without.err;
    // The parsed document is a temporary that lives until the end of the full expression. Text
    // copies the string, so nothing refers to the document afterwards.
    EXPECT_EQ(Text(cJSON_GetArrayItem(
                       cJSON_GetObjectItemCaseSensitive(Parse(without.out).get(), "results"), 0),
                   "reason"),
              "rejected");
    EXPECT_EQ(with.exitCode, 0) << with.err;
    // Empty error output shows that the settings file was accepted without a warning.
    EXPECT_EQ(with.err, "");
}

// The user's settings file, in a folder of its own that XDG_CONFIG_HOME names.
std::string WriteUserSettings(const TempFolder& folder, const std::string& text) {
    // The returned path is the folder for XDG_CONFIG_HOME, not the file: the program looks for
    // zelvar/zelvar.conf below it.
    const std::string config = folder.File("config").string();
    std::filesystem::create_directories(config + "/zelvar");
    std::ofstream(config + "/zelvar/zelvar.conf") << text;
    std::filesystem::permissions(
        config + "/zelvar/zelvar.conf",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return config;
}

// Settings that cannot be used stop scan, power and refresh before anything is sent: the agent,
// which logs every datagram it gets, hears only the one good command sent after them.
TEST_F(CliNetns, SettingsErrorsStopTheCommandsThatSendBeforeAnythingIsSent) {
    auto agent = StartAgent({"--serial", "E1", "--address", "127.0.6.1", "--verbose"});
    ASSERT_TRUE(Cache().StoreBatch({{.sn = u"E1", .ip = u"127.0.6.1", .agentVersion = u"2.0.1"}}));
    // Has to come before the bytes are read, because the comparisons in the loop look at the main
    // database file alone.
    ASSERT_TRUE(Cache().FoldLog());
    const std::string cached = ReadBytes(m_folder.File("cache.db"));
    // The bad value stands on the second line of the file, which is the 2 in the expected message.
    const std::string config = WriteUserSettings(m_folder, "[zelvar]\nparallel = 0\n");
    const std::string error = config +
                              "/zelvar/zelvar.conf:2: zelvar.parallel: '0' is not a number from 1 "
                              "to 100000";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The setting is checked for scan and refresh as well as for power: one bad value stops
    // whichever of them is run.
    for (const Strings& command : {Strings{"scan"}, Strings{"power", "off", "--all"},
                                   Strings{"power", "switch", "E1"}, Strings{"refresh", "--all"}}) {
        SCOPED_TRACE(command.front());
        const CliResult result = Zelvar(command);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, "zelvar: " + error + "\n");
        // Unchanged bytes mean that the refused command stored no device, no time and no history
        // entry in this file.
        EXPECT_EQ(ReadBytes(m_folder.File("cache.db")), cached);
    }
    unsetenv("XDG_CONFIG_HOME");
    const CliResult good = Zelvar({"power", "off", "E1"});
    EXPECT_EQ(good.exitCode, 0) << good.err;
    // The agent logs each datagram before it answers, in the order they came.
    const std::string log = agent->ErrorOutput();
    // One line for five runs: a datagram from one of the four refused commands would have added
    // another.
    EXPECT_EQ(LineCount(log), 1u) << log;
    EXPECT_NE(log.find("power off for E1"), std::string::npos) << log;
}

// A key and IV of another length than 16 reach the devices the same way in discovery and in the
// power library: a key that finds a device also powers it.
TEST_F(CliNetns, AKeyOfAnotherLengthThatScansAlsoPowers) {
    // The agent knows the 16 bytes the programs make of the texts below: the key's first 16, and
    // an IV of another length (any other) for the all-zero IV.
    setenv("ZELVAR_DISCOVERY_KEY", "Q8WN3RZT6YKD1MXH", 1);
    setenv("ZELVAR_DISCOVERY_IV", "zero", 1);
    auto agent = StartAgent({"--serial", "K1", "--address", "127.0.6.2"});
    // Removed before zelvar runs, so that its key and IV come from the settings file and not from
    // the agent's environment.
    unsetenv("ZELVAR_DISCOVERY_KEY");
    unsetenv("ZELVAR_DISCOVERY_IV");
    const std::string config = WriteUserSettings(
        m_folder, "[discovery]\nkey = Q8WN3RZT6YKD1MXH2468\niv = B4JF7LPC2SVE9GAUX\n");
    const std::string file = config + "/zelvar/zelvar.conf";
    const std::string warnings = "zelvar: warning: " + file +
                                 ":2: discovery.key: a key of 20 bytes is cut to its first 16\n"
                                 "zelvar: warning: " +
                                 file +
                                 ":3: discovery.iv: an IV of 17 bytes gives the all-zero IV\n";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const CliResult scan = Zelvar({"--json", "scan"});
    const CliResult power = Zelvar({"--json", "power", "off", "K1"});
    unsetenv("XDG_CONFIG_HOME");

    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    // Compares just the start, so further output of the scan after the warnings is accepted. For
    // power, below, the warnings must be the whole error output.
    EXPECT_EQ(scan.err.substr(0, warnings.size()), warnings);
    const Json found = Parse(scan.out);
    const cJSON* devices = cJSON_GetObjectItemCaseSensitive(found.get(), "devices");
    ASSERT_EQ(cJSON_GetArraySize(devices), 1) << scan.out;
    EXPECT_EQ(Text(cJSON_GetArrayItem(devices, 0), "sn"), "K1");
    // The power run finds K1 in the cache because the scan before it stored it there, so the two
    // runs cannot be swapped.
    EXPECT_EQ(power.exitCode, 0) << power.err << power.out;
    const Json result = Parse(power.out);
    const cJSON* succeeded = cJSON_GetObjectItemCaseSensitive(result.get(), "succeeded");
    ASSERT_NE(succeeded, nullptr) << power.out;
    EXPECT_EQ(succeeded->valueint, 1);
    EXPECT_EQ(power.err, warnings);
}

}  // namespace
}  // namespace zelvar::test
