// The window program's log (tests/faults/fault_window_driver.cpp, which runs the window under the
// application object as the program does): with QT_LOGGING_RULES="zelvar.*.debug=true" a scan
// and a power run write their figures to zelvar.discovery and zelvar.power, and never a key, IV,
// credential or sealed text; without rules nothing is logged.
// Runs only inside scripts/netns-run.sh --addr 127.0.0.2; anywhere else it exits with 77.
#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>
#include <ctime>
#include <string>
#include <vector>

#include "agent/AgentAnswers.h"
#include "agent/AgentOptions.h"
#include "common/Settings.h"
#include "protocol/DiscoveryMessages.h"
#include "protocol/MessageSeal.h"
#include "tests/support/FaultSupport.h"
#include "tests/support/NetnsQtTest.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/WorkFolderTest.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

namespace {

const QStringList kAgentV2 = {u"--prefix"_s, u"L"_s,         u"--count"_s,
                              u"2"_s,        u"--address"_s, u"127.0.8.1"_s};
// An image v1 device: its power command carries the other credential.
const QStringList kAgentV1 = {u"--serial"_s, u"OLD1"_s,      u"--agent-version"_s,
                              u""_s,         u"--address"_s, u"127.0.9.1"_s};
const QStringList kSteps = {u"scan"_s,       u"wait-scan"_s, u"power-all"_s,
                            u"wait-power"_s, u"report"_s,    u"close"_s};

const char* const kSettingNames[] = {"ZELVAR_DISCOVERY_KEY", "ZELVAR_DISCOVERY_IV",
                                     "ZELVAR_POWER_CREDENTIAL_V1", "ZELVAR_POWER_CREDENTIAL_V2"};

struct DriverRun {
    bool endedWell = false;
    QString out;
    QString err;
};

DriverRun RunDriver(const QString& folder, const QProcessEnvironment& environment) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ZELVAR_FAULT_DRIVER_PATH), kSteps);
    DriverRun run;
    run.endedWell = process.waitForFinished(180000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QStringList LinesOf(const QString& text, const QString& prefix) {
    QStringList found;
    for (const QString& line : text.split(u'\n'))
        if (line.startsWith(prefix)) found.append(line);
    return found;
}

// What a simulated agent started with `arguments` puts on the wire for a discovery answer.
std::vector<std::string> SealedAnswers(const QStringList& arguments, const Settings& settings) {
    std::vector<std::string> texts{"zelvar-agent"};
    for (const QString& a : arguments) texts.push_back(a.toStdString());
    std::vector<const char*> argv;
    for (const std::string& t : texts) argv.push_back(t.c_str());
    const AgentOptionsResult parsed =
        ParseAgentOptions(static_cast<int>(argv.size()), argv.data(), settings.discoveryPort);
    std::vector<std::string> sealed;
    if (!parsed.options) return sealed;
    for (const SimulatedDevice& device : MakeSimulatedDevices(*parsed.options)) {
        sealed.push_back(SealAnswer(*parsed.options, settings.discoveryKey, settings.discoveryIv,
                                    BuildConfigAnswer(*parsed.options, device)));
    }
    return sealed;
}

}  // namespace

class WindowLogNetnsTest : public WorkFolderTest {
    Q_OBJECT

private:
    // Starts both agents (with the test's environment, so with its settings), runs the window
    // through a scan and a power run of every device, and gives back what the window wrote.
    DriverRun ScanAndPower(const QProcessEnvironment& environment) {
        Agents agents;
        DriverRun run;
        if (!agents.Start(u"v2"_s, kAgentV2) || !agents.Start(u"v1"_s, kAgentV1)) {
            run.err = u"the agents did not start"_s;
            return run;
        }
        return RunDriver(m_folder->Path(), environment);
    }

private Q_SLOTS:
    void cleanup() {
        for (const char* name : kSettingNames) qunsetenv(name);
        RemoveFolders();
    }

    void logOnHasFiguresAndNoSecrets_data() {
        QTest::addColumn<QStringList>("settings");  // values for kSettingNames, or none
        QTest::newRow("built-in settings") << QStringList{};
        QTest::newRow("settings from the environment")
            << QStringList{u"Q4HV8NTZ2KXM6BRW"_s, u"J9DL3PCS7FYA5GEU"_s,
                           u"v1-cred-7f3a9e21c4b8d605"_s, u"v2-cred-2b6d8f04e1a9c735"_s};
    }

    void logOnHasFiguresAndNoSecrets() {
        QFETCH(QStringList, settings);
        for (int i = 0; i < settings.size(); ++i) qputenv(kSettingNames[i], settings[i].toUtf8());
        const Settings used = Settings::FromEnvironment();
        if (!settings.isEmpty()) QCOMPARE(QString::fromStdString(used.discoveryKey), settings[0]);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_LOGGING_RULES"_s, u"zelvar.*.debug=true"_s);
        const std::time_t before = std::time(nullptr);
        const DriverRun run = ScanAndPower(environment);
        const std::time_t after = std::time(nullptr);
        QVERIFY2(run.endedWell, qPrintable(run.out + run.err));
        QCOMPARE(LinesOf(run.out, u"status "_s).last(),
                 u"status The 3 selected devices have been power OFF."_s);

        // Per-address figures of the scan, then its sum.
        const QStringList discovery = LinesOf(run.err, u"zelvar.discovery: "_s);
        for (const QString& address : {u"127.0.0.1"_s, u"127.0.0.2"_s}) {
            const QRegularExpression figures(u"^zelvar\\.discovery: scan from "_s +
                                             QRegularExpression::escape(address) +
                                             u": sent, datagrams \\d+, taken \\d+, unreadable 0, "
                                             u"over limit 0$"_s);
            QCOMPARE(discovery.filter(figures).size(), 1);
        }
        QCOMPARE(discovery
                     .filter(QRegularExpression(u"^zelvar\\.discovery: scan finished: sent "
                                                u"from 2 of 2 addresses, .*taken 6,"_s))
                     .size(),
                 1);
        // One result per device with its reason and time.
        const QStringList power = LinesOf(run.err, u"zelvar.power: "_s);
        for (const auto& [sn, ip] :
             {std::pair{u"L0001"_s, u"127.0.8.1"_s}, std::pair{u"L0002"_s, u"127.0.8.2"_s},
              std::pair{u"OLD1"_s, u"127.0.9.1"_s}}) {
            const QRegularExpression result(u"^zelvar\\.power: power result sn="_s + sn +
                                            u" ip="_s + QRegularExpression::escape(ip) +
                                            u" action=off reason=ok .*ms=\\d+"_s);
            QVERIFY2(power.filter(result).size() == 1, qPrintable(power.join(u'\n')));
        }

        // No secret anywhere in what the program wrote.
        std::vector<std::string> secrets = {used.discoveryKey, used.discoveryIv,
                                            used.powerCredentialV1, used.powerCredentialV2};
        for (std::time_t epoch = before - 1; epoch <= after + 1; ++epoch) {
            std::string sealed;
            QCOMPARE(SealMessage(used.discoveryKey, BuildDiscoveryRequest(epoch), sealed,
                                 used.discoveryIv),
                     0);
            secrets.push_back(sealed);
        }
        for (const QStringList& agent : {kAgentV2, kAgentV1})
            for (const std::string& sealed : SealedAnswers(agent, used)) secrets.push_back(sealed);
        QCOMPARE(secrets.size(), 4 + static_cast<std::size_t>(after - before + 3) + 3);
        const QString everything = run.out + run.err;
        // A failure names the secret by its place in the list, not by its value.
        for (std::size_t i = 0; i < secrets.size(); ++i) {
            QVERIFY(!secrets[i].empty());
            QVERIFY2(!everything.contains(QString::fromStdString(secrets[i])),
                     qPrintable(u"secret %1 of %2 in the output"_s.arg(i).arg(secrets.size())));
        }
        // Nor any sealed text of a power request or answer: every one is base64 of at least
        // 16 bytes, and nothing the log writes is that long a run of base64 characters.
        const QRegularExpression base64Run(u"[A-Za-z0-9+/]{24,}"_s);
        for (const QString& line : discovery + power)
            QVERIFY2(!base64Run.match(line).hasMatch(), qPrintable(line));
    }

    void logOffWithoutRules() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"QT_LOGGING_RULES"_s);
        environment.remove(u"QT_LOGGING_CONF"_s);
        const DriverRun run = ScanAndPower(environment);
        QVERIFY2(run.endedWell, qPrintable(run.out + run.err));
        QCOMPARE(LinesOf(run.out, u"status "_s).last(),
                 u"status The 3 selected devices have been power OFF."_s);
        QCOMPARE(LinesOf(run.err, u"zelvar."_s), QStringList{});
    }
};

}  // namespace zelvar::test

int main(int argc, char** argv) {
    return zelvar::test::RunNetnsQtTest<zelvar::test::WindowLogNetnsTest>(argc, argv);
}

#include "window_log_netns_test.moc"
