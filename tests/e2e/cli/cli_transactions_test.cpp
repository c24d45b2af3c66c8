// What zelvar reads and writes in one transaction: tag --append and add beside other zelvar
// processes, import all or nothing (a file that changes under it, a kill in the middle), and
// import from pipes and standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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

using test::CliProcess;
using test::CliResult;
using test::CliSetup;
using test::ExecSql;
using test::QuerySql;
using test::RunCli;
using test::SqlRows;
using test::TempFolder;
using test::WriteBytes;

constexpr const char* kHeader = "serial,ip,manufacturer,model,agent_version,tags,last_activity\r\n";
constexpr const char* kAllRows =
    "SELECT SN,IP,MANUFACTURER,MODEL,AGENTVER,TAGS,LASTACTIVITY "
    "FROM DEVICEINFO ORDER BY SN";

// A CSV of `count` devices (PREFIX100000, PREFIX100001, ...) and the rows an import of it
// leaves.
struct DeviceFile {
    std::string csv;
    SqlRows rows;
};

DeviceFile Devices(const std::string& prefix, int count) {
    DeviceFile file{kHeader, {}};
    for (int i = 0; i < count; ++i) {
        const std::string sn = prefix + std::to_string(100000 + i);
        const std::string ip =
            "10.1." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1);
        file.csv += sn + "," + ip + ",Zelvar,ZX-200,2.4.1,\"lab;\nrack;\",\r\n";
        file.rows.push_back({sn, ip, "Zelvar", "ZX-200", "2.4.1", "lab;\nrack;", "<null>"});
    }
    return file;
}

// Rows compared by their count first, so that a failure does not print thousands of rows.
void ExpectRows(const SqlRows& actual, const SqlRows& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_EQ(actual, expected);
}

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

// A test's end of the socket of ZELVAR_TEST_PAUSE_FD: zelvar says where it stopped and waits.
class PauseSocket {
public:
    PauseSocket() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0) {
            m_test = ends[0];
            m_zelvar = ends[1];
            fcntl(m_test, F_SETFD, FD_CLOEXEC);
        }
    }
    ~PauseSocket() {
        if (m_test >= 0) close(m_test);
        StartedRun();
    }
    PauseSocket(const PauseSocket&) = delete;
    PauseSocket& operator=(const PauseSocket&) = delete;

    std::string Variable() const { return "ZELVAR_TEST_PAUSE_FD=" + std::to_string(m_zelvar); }
    // Lets go of zelvar's end once the run has its own, so that its end of the run is seen.
    void StartedRun() {
        if (m_zelvar >= 0) close(m_zelvar);
        m_zelvar = -1;
    }
    // The next point zelvar stopped at ("POINT PID"); "" when it ended without stopping.
    std::string Next() {
        std::string line;
        char c = 0;
        while (read(m_test, &c, 1) == 1) {
            if (c == '\n') return line;
            line.push_back(c);
        }
        return "";
    }
    void Continue() { (void)!write(m_test, "1", 1); }

private:
    int m_test = -1;
    int m_zelvar = -1;
};

class CliTransactions : public ::testing::Test {
protected:
    std::filesystem::path Db() const { return m_folder.File("cache.db"); }
    SqlRows Rows() const { return QuerySql(Db(), kAllRows); }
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

// A file that changes between the check and the writing is refused (exit 2) and the cache keeps
// its rows exactly, whatever the change: a bad row, another good row, a row more, a row less.
TEST_F(CliTransactions, AFileChangedBetweenCheckAndWriteChangesNothing) {
    const DeviceFile file = Devices("SN", 12000);
    const std::string lastRow = file.csv.substr(file.csv.rfind("SN", file.csv.size()));
    const struct {
        const char* what;
        std::string csv;
    } changes[] = {
        {"a bad row", file.csv + "BAD,10.0.0.300,,,,,\r\n"},
        {"a good row changed",
         file.csv.substr(0, file.csv.size() - lastRow.size()) + "SN111999,10.9.9.9,,,,,\r\n"},
        {"a row more", file.csv + "EXTRA,10.0.0.7,,,,,\r\n"},
        {"a row less", file.csv.substr(0, file.csv.size() - lastRow.size())},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        std::filesystem::remove(Db());
        Seed(
            "INSERT INTO DEVICEINFO VALUES('KEEP','10.0.0.1','M','X','2.0','kept;',17);"
            "INSERT INTO DEVICEINFO VALUES('SN100000','10.0.0.2','','','','old;',NULL);");
        const SqlRows before = Rows();
        WriteBytes(m_folder.File("in.csv"), file.csv);
        PauseSocket pause;
        CliProcess import(m_folder.Path(), {"import", "in.csv"},
                          CliSetup{.environment = {pause.Variable()}});
        pause.StartedRun();
        ASSERT_TRUE(pause.Next().starts_with("checked ")) << import.Wait().err;
        WriteBytes(m_folder.File("in.csv"), change.csv);
        pause.Continue();
        const std::string next = pause.Next();
        if (!next.empty()) pause.Continue();
        const CliResult result = import.Wait();
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find("changed"), std::string::npos) << result.err;
        ExpectRows(Rows(), before);
    }
}

// kill -9 while the import's transaction holds the cache (all rows handed to it, none committed)
// leaves the rows of before; a run that is let go writes every row.
TEST_F(CliTransactions, AKilledImportLeavesAllRowsOrNone) {
    const DeviceFile file = Devices("SN", 12000);
    WriteBytes(m_folder.File("in.csv"), file.csv);
    Seed("INSERT INTO DEVICEINFO VALUES('KEEP','10.0.0.1','M','X','2.0','kept;',17);");
    const SqlRows before = Rows();
    for (const bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "killed" : "let go");
        PauseSocket pause;
        CliProcess import(m_folder.Path(), {"import", "in.csv"},
                          CliSetup{.environment = {pause.Variable()}});
        pause.StartedRun();
        ASSERT_TRUE(pause.Next().starts_with("checked ")) << import.Wait().err;
        pause.Continue();
        const std::string stored = pause.Next();
        ASSERT_TRUE(stored.starts_with("stored ")) << stored << import.Wait().err;
        // The import holds the write lock: another writer is refused at once.
        EXPECT_FALSE(ExecSql(Db(), "PRAGMA busy_timeout=0; BEGIN IMMEDIATE; ROLLBACK;"));
        ExpectRows(Rows(), before);  // a reader sees the rows of before
        if (kill) {
            ASSERT_EQ(::kill(import.Pid(), SIGKILL), 0);
            EXPECT_EQ(import.Wait().exitCode, -1);
            ExpectRows(Rows(), before);
        } else {
            pause.Continue();
            const CliResult result = import.Wait();
            ASSERT_EQ(result.exitCode, 0) << result.err;
            SqlRows expected = file.rows;
            expected.insert(expected.begin(), before.front());
            ExpectRows(Rows(), expected);
        }
    }
}

// import reads what is no regular file (a pipe, standard input, /dev/stdin, /proc/self/fd/N) as
// it reads a file: every row, through a private copy that is gone afterwards.
TEST_F(CliTransactions, ImportReadsPipesAndStandardInput) {
    // More than a pipe holds, so that the copy takes many reads.
    const DeviceFile file = Devices("P", 2000);
    WriteBytes(m_folder.File("in.csv"), file.csv);
    const std::filesystem::path spool = m_folder.Path() / "tmp";
    std::filesystem::create_directory(spool);
    const CliSetup::Input kFile = CliSetup::Input::File;
    const CliSetup::Input kPipe = CliSetup::Input::Pipe;
    const struct {
        std::vector<std::string> arguments;
        CliSetup::Input input;
        int fd;
    } cases[] = {
        {{"import", "/dev/stdin"}, kFile, 0},
        {{"import", "/dev/stdin"}, kPipe, 0},
        {{"import", "-"}, kPipe, 0},
        {{"import", "-"}, kFile, 0},
        {{"import", "/proc/self/fd/3"}, kPipe, 3},
        {{"import", "/dev/fd/3"}, kPipe, 3},
        {{"--json", "import", "-", "--dry-run"}, kPipe, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[c.arguments.size() - 1] + " " +
                     (c.input == kPipe ? "pipe" : "file") + " on " + std::to_string(c.fd));
        std::filesystem::remove(Db());
        const CliResult result = RunCli(m_folder.Path(), c.arguments,
                                        CliSetup{.environment = {"TMPDIR=" + spool.string()},
                                                 .input = c.input,
                                                 .inputFile = m_folder.File("in.csv"),
                                                 .inputBytes = file.csv,
                                                 .inputFd = c.fd});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        if (c.arguments.back() == "--dry-run") {
            EXPECT_NE(result.out.find("\"P101999\"]"), std::string::npos) << result.out;
            EXPECT_FALSE(std::filesystem::exists(Db())) << "a dry run makes no cache";
        } else {
            EXPECT_EQ(result.out, "Added 2000, replaced 0 devices\n");
            ExpectRows(Rows(), file.rows);
        }
        EXPECT_TRUE(std::filesystem::is_empty(spool)) << "the copy is removed";
    }
}

}  // namespace
}  // namespace zelvar::test
