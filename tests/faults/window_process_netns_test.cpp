// The main window in processes of its own (tests/faults/fault_window_driver.cpp): closed in the
// middle of a scan, of a power run to a device that never answers, and of both, the process
// ends within two seconds of the close and without a sanitizer report; two copies with one
// working folder scanning and storing at once lose no store.
// Runs only inside scripts/netns-run.sh; anywhere else it sends nothing and exits with 77.
#include <time.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <memory>

#include "tests/support/CommandTestSupport.h"
#include "tests/support/FaultSupport.h"
#include "tests/support/NetnsQtTest.h"
#include "tests/support/WorkFolderTest.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

namespace {

// The requirement itself: the process has ended two seconds after the close.
constexpr qint64 kCloseLimitMs = 2000;

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// One driver process; its output is collected as it comes, so the moment it ends is seen.
class Driver {
public:
    Driver(const QString& folder, const QStringList& steps) {
        m_process.setWorkingDirectory(folder);
        m_process.start(QStringLiteral(ZELVAR_FAULT_DRIVER_PATH), steps);
    }
    ~Driver() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Waits for the end; false when it did not come within the limit.
    bool WaitForEnd(int limitMs) {
        const bool ended = QTest::qWaitFor(
            [&] {
                Collect();
                return m_process.state() == QProcess::NotRunning;
            },
            limitMs);
        Collect();
        return ended;
    }
    bool Started() { return m_process.waitForStarted(10000); }
    bool EndedWell() const {
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    // Lines of stdout that begin with the word, without it.
    QStringList Lines(const QString& word) const {
        QStringList found;
        for (const QString& line : m_output.split(u'\n'))
            if (line.startsWith(word + u' ')) found.append(line.mid(word.size() + 1));
        return found;
    }
    const QString& Errors() const { return m_errors; }
    // Milliseconds from "closing" to the moment the end was seen; -1 without a "closing".
    qint64 CloseToEndMs() const {
        const QStringList closing = Lines(u"closing"_s);
        if (closing.isEmpty() || m_endNs < 0) return -1;
        return (m_endNs - closing.first().toLongLong()) / 1000000;
    }
    qint64 CloseToClosedMs() const {
        const QStringList closing = Lines(u"closing"_s);
        const QStringList closed = Lines(u"closed"_s);
        if (closing.isEmpty() || closed.isEmpty()) return -1;
        return (closed.first().toLongLong() - closing.first().toLongLong()) / 1000000;
    }

private:
    void Collect() {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        m_errors += QString::fromUtf8(m_process.readAllStandardError());
        if (m_endNs < 0 && m_process.state() == QProcess::NotRunning) m_endNs = MonotonicNs();
    }

    QProcess m_process;
    QString m_output;
    QString m_errors;
    long long m_endNs = -1;
};

bool SanitizerSpoke(const QString& errors) {
    return errors.contains(u"Sanitizer"_s) || errors.contains(u"runtime error"_s);
}

}  // namespace

class WindowProcessNetnsTest : public WorkFolderTest {
    Q_OBJECT

public:
    WindowProcessNetnsTest() : WorkFolderTest(AgentFolder::Own) {}

private Q_SLOTS:
    void closeDuringWorkEndsProcessInTime_data() {
        QTest::addColumn<QStringList>("steps");
        // The device never answers a power command, so its call would block for 3 s.
        QTest::newRow("during a scan") << QStringList{u"scan"_s, u"sleep:1500"_s, u"close"_s};
        QTest::newRow("during a power run")
            << QStringList{u"power-all"_s, u"sleep:700"_s, u"close"_s};
        QTest::newRow("during both")
            << QStringList{u"power-all"_s, u"sleep:300"_s, u"scan"_s, u"sleep:700"_s, u"close"_s};
    }

    void closeDuringWorkEndsProcessInTime() {
        QFETCH(QStringList, steps);
        Agents agents;
        QVERIFY(agents.Start(u"silent"_s, {u"--serial"_s, u"Q1"_s, u"--address"_s, u"127.0.8.1"_s,
                                           u"--power-silent"_s}));
        StoreInCache({DeviceInfo{.sn = u"Q1", .ip = u"127.0.8.1", .agentVersion = u"2.0.1"}});

        Driver driver(m_folder->Path(), steps);
        QVERIFY(driver.Started());
        QVERIFY(driver.WaitForEnd(60000));
        const qint64 closeMs = driver.CloseToEndMs();
        qInfo("the process ended %lld ms after the close (the window had gone after %lld ms)",
              closeMs, driver.CloseToClosedMs());
        QVERIFY2(driver.EndedWell(), qPrintable(driver.Errors()));
        QVERIFY2(!SanitizerSpoke(driver.Errors()), qPrintable(driver.Errors()));
        QVERIFY(closeMs >= 0);
        QVERIFY2(closeMs <= kCloseLimitMs, qPrintable(u"%1 ms"_s.arg(closeMs)));
        agents.StopAll();
        // The power run did reach the device, and was then left to its call.
        if (steps.contains(u"power-all"_s))
            QVERIFY(agents.Log(u"silent"_s).contains(u"power off for Q1"_s));
    }

    void twoCopiesScanningAndStoringAtOnceLoseNothing() {
        QStringList serials;
        for (int i = 1; i <= 8; ++i) serials.append(u"T%1"_s.arg(i, 4, 10, QLatin1Char('0')));
        Agents agents;
        QVERIFY(agents.Start(u"eight"_s, {u"--prefix"_s, u"T"_s, u"--count"_s, u"8"_s,
                                          u"--address"_s, u"127.0.9.1"_s}));
        const QString sync = m_agentFolder->path();
        const auto steps = [&](const QString& name) {
            return QStringList{u"scan"_s,
                               u"wait-scan"_s,
                               u"report"_s,
                               u"touch:"_s + sync + u"/scanned-"_s + name,
                               u"await:"_s + sync + u"/go"_s,
                               u"power-all"_s,
                               u"wait-power"_s,
                               u"report"_s,
                               u"close"_s};
        };
        Driver first(m_folder->Path(), steps(u"first"_s));
        Driver second(m_folder->Path(), steps(u"second"_s));
        QVERIFY(first.Started());
        QVERIFY(second.Started());
        QVERIFY(QTest::qWaitFor(
            [&] {
                return QFile::exists(sync + u"/scanned-first"_s) &&
                       QFile::exists(sync + u"/scanned-second"_s);
            },
            90000));
        // Both power runs store at once, over the rows of both scans.
        QFile go(sync + u"/go"_s);
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QVERIFY(first.WaitForEnd(90000));
        QVERIFY(second.WaitForEnd(90000));
        for (Driver* driver : {&first, &second}) {
            QVERIFY2(driver->EndedWell(), qPrintable(driver->Errors()));
            QVERIFY2(!SanitizerSpoke(driver->Errors()), qPrintable(driver->Errors()));
            const QString list = serials.join(u',');
            QCOMPARE(driver->Lines(u"list"_s), QStringList({list, list}));
            QCOMPARE(driver->Lines(u"status"_s).last(),
                     u"The 8 selected devices have been power OFF."_s);
        }

        // Every device that answered is stored, with the time of a power command.
        const QStringList rows = CacheRows(m_folder->Path().toStdString() + "/cache.db");
        QStringList stored;
        for (const QString& row : rows) {
            stored.append(row.section(u'|', 0, 0));
            QVERIFY2(row.section(u'|', 2) != u"<null>"_s, qPrintable(row));
        }
        QCOMPARE(stored, serials);
    }
};

}  // namespace zelvar::test

int main(int argc, char** argv) {
    return zelvar::test::RunNetnsQtTest<zelvar::test::WindowProcessNetnsTest>(argc, argv);
}

#include "window_process_netns_test.moc"
