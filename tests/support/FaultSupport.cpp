#include "tests/support/FaultSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QTest>

#include "common/LocalTime.h"
#include "res/ResourceIds.h"
#include "tests/support/CacheFiles.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/ControlIds.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

bool WaitForScanEnd(CKavelUtilityDlg& window, int timeoutMs) {
    // The end of a scan hides the progress, then refills the list from the whole map.
    return QTest::qWaitFor(
               [&] { return FindControl<QProgressBar>(&window, IDC_SCAN_PROGRESS)->isHidden(); },
               timeoutMs) &&
           QTest::qWaitFor([&] { return ListSerials(window) == MapSerials(window); }, 10000);
}

bool WaitForRunEnd(CKavelUtilityDlg& window, int timeoutMs) {
    return QTest::qWaitFor([&] { return !window.Power().IsRunning(); }, timeoutMs);
}

QStringList MapSerials(CKavelUtilityDlg& window) {
    QStringList serials;
    window.Devices().With([&](const DeviceMap& devices) {
        for (const auto& [sn, device] : devices) serials.append(QString::fromStdU16String(sn));
    });
    return serials;
}

QStringList ListSerials(const CKavelUtilityDlg& window) {
    QStringList serials;
    const CCheckListCtrl* list = window.DeviceList();
    for (int row = 0; row < list->GetItemCount(); ++row)
        serials.append(list->GetItemText(row, 0).remove(QLatin1Char('#')));
    return serials;
}

QStringList CacheRows(const std::filesystem::path& db) {
    if (!std::filesystem::exists(db)) return {u"<no file>"_s};
    QStringList rows;
    const test::SqlRows found =
        test::QuerySql(db, "SELECT SN, TAGS, LASTACTIVITY FROM DEVICEINFO ORDER BY SN;");
    for (const auto& row : found) {
        QStringList fields;
        for (const std::string& field : row) fields.append(QString::fromStdString(field));
        rows.append(fields.join(QLatin1Char('|')));
    }
    return rows;
}

QString RowOf(const DeviceInfo& device) {
    QString seconds = u"<null>"_s;
    if (const auto parsed = ParseLocalTime(device.lastActivity)) seconds = QString::number(*parsed);
    return QString::fromStdU16String(device.sn) + QLatin1Char('|') +
           QString::fromStdU16String(device.tags) + QLatin1Char('|') + seconds;
}

Agents::Agents(QString folder) : m_folder(std::move(folder)) {}

Agents::~Agents() { StopAll(); }

bool Agents::Start(const QString& name, const QStringList& arguments) {
    const QString ready = m_folder + u"/ready-"_s + name;
    auto agent = std::make_unique<QProcess>();
    // Not the test's working folder, which a test may want to unmount meanwhile.
    agent->setWorkingDirectory(m_folder);
    agent->start(QStringLiteral(ZELVAR_AGENT_PATH),
                 arguments + QStringList{u"--verbose"_s, u"--ready-file"_s, ready});
    if (!agent->waitForStarted()) return false;
    QProcess* started = agent.get();
    m_running[name] = std::move(agent);
    const bool readyOrExited = QTest::qWaitFor(
        [&] { return QFile::exists(ready) || started->state() != QProcess::Running; }, 10000);
    return readyOrExited && QFile::exists(ready) && started->state() == QProcess::Running;
}

void Agents::StopAll() {
    for (auto& [name, agent] : m_running) {
        agent->terminate();
        if (!agent->waitForFinished(5000)) agent->kill();
        m_logs[name] += QString::fromUtf8(agent->readAllStandardError());
    }
    m_running.clear();
}

QString Agents::Log(const QString& name) const {
    const auto log = m_logs.find(name);
    return log == m_logs.end() ? QString() : log->second;
}

}  // namespace zelvar::test
