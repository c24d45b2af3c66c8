/*
 * Gives tests three comparable views of the same devices: the map in memory, the rows shown in the
 * list and the rows stored in the cache file, each as a list of strings. The waiting helpers turn
 * the event loop until the window reports that it is done, so that the views are compared when
 * they have settled. Agents keeps helper processes by name, with their logs readable after they
 * stop.
 */
#include "tests/support/FaultSupport.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTest>

#include "common/LocalTime.h"
#include "res/ResourceIds.h"
#include "tests/support/CacheFiles.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/ControlIds.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

// Two waits in sequence: timeoutMs bounds only the first, and the refill has 10 seconds of its
// own. Call it once the progress is showing, because a progress bar still hidden ends the first
// wait at once. The list must match the map in order as well as in content.
bool WaitForScanEnd(CKavelUtilityDlg& window, int timeoutMs) {
    // The end of a scan hides the progress, then refills the list from the whole map.
    return QTest::qWaitFor(
               [&] { return FindControl<QProgressBar>(&window, IDC_SCAN_PROGRESS)->isHidden(); },
               timeoutMs) &&
           QTest::qWaitFor([&] { return ListSerials(window) == MapSerials(window); }, 10000);
}

bool WaitForRunEnd(CKavelUtilityDlg& window, int timeoutMs) {
    // Returns true at once when no run is active, so the run must have been started before.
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
    // A missing file gets a marker row, so it can be told from an existing table without rows,
    // which gives an empty list.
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
    // A time that cannot be parsed keeps this text, the one CacheRows shows for NULL, so both
    // sides compare equal: "A1|lab|<null>".
    QString seconds = u"<null>"_s;
    if (const auto parsed = ParseLocalTime(device.lastActivity)) seconds = QString::number(*parsed);
    return QString::fromStdU16String(device.sn) + QLatin1Char('|') +
           QString::fromStdU16String(device.tags) + QLatin1Char('|') + seconds;
}

Agents::~Agents() { StopAll(); }

bool Agents::Start(const QString& name, const QStringList& arguments) {
    std::vector<std::string> texts;
    for (const QString& argument : arguments) texts.push_back(argument.toStdString());
    texts.push_back("--verbose");
    auto& agent = m_agents[name];
    // Starting a name again replaces, and so destroys, its earlier AgentProcess together with that
    // log. The entry is stored before Start, so a failed start still leaves a log to read.
    agent = std::make_unique<AgentProcess>(std::move(texts));
    return agent->Start();
}

void Agents::StopAll() {
    // Stopped but kept, so that their logs can still be read.
    for (auto& [name, agent] : m_agents) agent->Stop();
}

QString Agents::Log(const QString& name) const {
    const auto agent = m_agents.find(name);
    // An unknown name gives an empty string, just as an agent that logged nothing does.
    return agent == m_agents.end() ? QString()
                                   : QString::fromStdString(agent->second->ErrorOutput());
}

}  // namespace zelvar::test
