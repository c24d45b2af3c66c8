#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/CKavelUtilityDlg.h"
#include "tests/support/AgentProcess.h"

namespace zelvar::test {

// Waits, turning the event loop, for the scan (with its refill of the list) or the power run in
// progress to end.
inline constexpr int kScanTimeoutMs = 90000;  // 9 to 11 s, plus the busy waits of a locked cache
inline constexpr int kRunTimeoutMs = 90000;   // a device that never answers takes 3 s
bool WaitForScanEnd(CKavelUtilityDlg& window, int timeoutMs = kScanTimeoutMs);
bool WaitForRunEnd(CKavelUtilityDlg& window, int timeoutMs = kRunTimeoutMs);

// Serial numbers in the device map, and in column 0 of the list ("#" removed), in their order.
QStringList MapSerials(CKavelUtilityDlg& window);
QStringList ListSerials(const CKavelUtilityDlg& window);
// The rows of DEVICEINFO as "SN|TAGS|LASTACTIVITY" (NULL as "<null>"), read with a connection of
// the test's own, ordered by SN; {"<error>"} when the file cannot be read as a database.
QStringList CacheRows(const std::filesystem::path& db);
// The same row for a record of the map, as DeviceCache stores it (times as UTC seconds).
QString RowOf(const DeviceInfo& device);

// zelvar-agent processes of one test, by name, each an AgentProcess started with --verbose; all
// are ended (SIGTERM) by StopAll or the destructor. Only inside a private network.
class Agents {
public:
    Agents() = default;
    ~Agents();
    Agents(const Agents&) = delete;
    Agents& operator=(const Agents&) = delete;

    // False when the agent did not get ready (its log says why).
    bool Start(const QString& name, const QStringList& arguments);
    void StopAll();
    // What the agent logged (one line per request and answer).
    QString Log(const QString& name) const;

private:
    std::map<QString, std::unique_ptr<AgentProcess>> m_agents;
};

}  // namespace zelvar::test
