// What zelvar reads and writes in one transaction: tag --append and add beside other zelvar
// processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CacheFiles.h"
#include "tests/support/CliRun.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

using test::CliResult;
using test::ExecSql;
using test::QuerySql;
using test::RunCli;
using test::SqlRows;
using test::TempFolder;

std::vector<std::string> SplitTags(const std::string& tags) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start < tags.size();) {
        const std::size_t end = tags.find(';', start);
        parts.push_back(tags.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

class CliTransactions : public ::testing::Test {
protected:
    std::filesystem::path Db() const { return m_folder.File("cache.db"); }
    void Seed(const std::string& sql) const {
        ASSERT_TRUE(ExecSql(Db(),
                            "CREATE TABLE DEVICEINFO(SN CHAR(50) PRIMARY KEY NOT NULL,IP CHAR(20) "
                            "NOT NULL,MANUFACTURER TEXT,MODEL TEXT,AGENTVER CHAR(40),TAGS "
                            "CHAR(150),LASTACTIVITY INT);" +
                                sql));
    }

    TempFolder m_folder;
};

// Four loops of appends, side by side: every tag ends up in the row once, whichever process
// comes first.
TEST_F(CliTransactions, ConcurrentAppendsKeepEveryTag) {
    Seed("INSERT INTO DEVICEINFO VALUES('SN1','10.0.0.1','Zelvar','ZX-1','2.0','',NULL);");
    constexpr int kLoops = 4;
    constexpr int kAppends = 9;
    std::latch start(kLoops);
    std::vector<std::vector<CliResult>> results(kLoops);
    std::vector<std::thread> loops;
    for (int loop = 0; loop < kLoops; ++loop) {
        loops.emplace_back([&, loop] {
            start.arrive_and_wait();
            for (int i = 0; i < kAppends; ++i) {
                const std::string tag = std::string(1, char('a' + loop)) + std::to_string(i);
                results[loop].push_back(RunCli(m_folder.Path(), {"tag", "SN1", tag, "--append"}));
            }
        });
    }
    for (std::thread& loop : loops) loop.join();

    std::vector<std::string> expected;
    for (int loop = 0; loop < kLoops; ++loop) {
        for (int i = 0; i < kAppends; ++i) {
            expected.push_back(std::string(1, char('a' + loop)) + std::to_string(i));
            EXPECT_EQ(results[loop][i].exitCode, 0) << results[loop][i].err;
        }
    }
    const SqlRows tags = QuerySql(Db(), "SELECT TAGS FROM DEVICEINFO WHERE SN='SN1'");
    ASSERT_EQ(tags.size(), 1u);
    ASSERT_TRUE(tags[0][0].ends_with(";")) << tags[0][0];
    std::vector<std::string> stored = SplitTags(tags[0][0].substr(0, tags[0][0].size() - 1));
    std::sort(stored.begin(), stored.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(QuerySql(Db(), "SELECT IP,MODEL FROM DEVICEINFO"), (SqlRows{{"10.0.0.1", "ZX-1"}}));
}

// The typing limit is checked against the row as the append finds it: at the limit it is taken,
// one past it nothing is written.
TEST_F(CliTransactions, AppendChecksTheLimitAgainstTheStoredRow) {
    const std::string stored(140, 'x');
    Seed("INSERT INTO DEVICEINFO VALUES('SN1','10.0.0.1','','','','" + stored + ";',NULL);");
    const CliResult over = RunCli(m_folder.Path(), {"tag", "SN1", "123456789A", "--append"});
    EXPECT_EQ(over.exitCode, 2) << over.err;
    EXPECT_NE(over.err.find("151 characters"), std::string::npos) << over.err;
    EXPECT_EQ(QuerySql(Db(), "SELECT TAGS FROM DEVICEINFO"), (SqlRows{{stored + ";"}}));
    const CliResult at = RunCli(m_folder.Path(), {"tag", "SN1", "123456789", "--append"});
    EXPECT_EQ(at.exitCode, 0) << at.err;
    EXPECT_EQ(QuerySql(Db(), "SELECT TAGS FROM DEVICEINFO"), (SqlRows{{stored + ";123456789;"}}));
    const CliResult missing = RunCli(m_folder.Path(), {"tag", "SN9", "x", "--append"});
    EXPECT_EQ(missing.exitCode, 1) << missing.err;
}

// Processes adding one serial number at once: one adds it, every other is refused with exit 2,
// and the row is the one the winner stored.
TEST_F(CliTransactions, ConcurrentAddsOfOneSerialAddItOnce) {
    constexpr int kRounds = 5;
    constexpr int kProcesses = 6;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string sn = "RACE" + std::to_string(round);
        std::latch start(kProcesses);
        std::vector<CliResult> results(kProcesses);
        std::vector<std::thread> adders;
        for (int i = 0; i < kProcesses; ++i) {
            adders.emplace_back([&, i] {
                start.arrive_and_wait();
                results[i] = RunCli(m_folder.Path(),
                                    {"add", sn, "10.0.0." + std::to_string(i + 1), "--tags", "t"});
            });
        }
        for (std::thread& adder : adders) adder.join();
        std::vector<std::string> winners;
        for (int i = 0; i < kProcesses; ++i) {
            if (results[i].exitCode == 0) {
                winners.push_back("10.0.0." + std::to_string(i + 1));
            } else {
                EXPECT_EQ(results[i].exitCode, 2) << results[i].err;
                EXPECT_NE(results[i].err.find("already cached"), std::string::npos)
                    << results[i].err;
            }
        }
        ASSERT_EQ(winners.size(), 1u);
        EXPECT_EQ(QuerySql(Db(), "SELECT IP FROM DEVICEINFO WHERE SN=?", {sn}),
                  (SqlRows{{winners[0]}}));
    }
}

}  // namespace
}  // namespace zelvar::test
