// A power run from the main window through the real libzvbsdk to devices that never answer,
// answer garbage, answer twice or answer after the time limit, next to one that answers well.
// Runs only inside scripts/netns-run.sh; anywhere else it sends nothing and exits with 77.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <optional>

#include "power/PowerJob.h"
#include "power/PowerRunner.h"
#include "res/ResourceIds.h"
#include "tests/support/CommandTestSupport.h"
#include "tests/support/FaultSupport.h"
#include "tests/support/NetnsQtTest.h"
#include "tests/support/WorkFolderTest.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/ControlIds.h"
#include "ui/widgets/PictureButton.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

namespace {

// Stored as the last activity of each device before the run, so a record that still shows it was
// not updated by a power command.
constexpr char16_t kOldTime[] = u"2024-01-02 03:04:05";

struct PowerPeer {
    const char16_t* serial;
    const char16_t* address;
    QStringList agentOptions;
    // The expected outcome of both runs. It decides the done flag, whether the last activity moves
    // on, and how many commands the agent's log must hold. D-TWICE expects true: a second answer
    // does not spoil the first.
    bool succeeds;
};

// In key order, so that each misbehaving device is followed by another one: a late or doubled
// answer must not be taken for the next device's.
const PowerPeer kPeers[] = {
    {u"A-LATE", u"127.0.6.1", {u"--power-delay"_s, u"3500"_s}, false},
    {u"B-OK", u"127.0.6.2", {}, true},
    {u"C-GARBAGE", u"127.0.6.3", {u"--power-garbage"_s}, false},
    {u"D-TWICE", u"127.0.6.4", {u"--power-twice"_s}, true},
    {u"E-SILENT", u"127.0.6.5", {u"--power-silent"_s}, false},
};

// The " at " after the serial ends the match there, so a serial that merely begins with this one
// is not counted.
int CommandsCarriedOut(const QString& log, const char16_t* serial) {
    return static_cast<int>(
        log.count(u"power off for "_s + QString::fromUtf16(serial) + u" at "_s));
}

}  // namespace

class PowerFaultsNetnsTest : public WorkFolderTest {
    Q_OBJECT

private Q_SLOTS:
    // Starts one agent for each peer, fills the cache, powers all five devices off from the
    // window, then compares the job, the map, the list and the cache with what each peer should
    // give. A second run through Try Again must leave the two successes alone.
    void misbehavingDevicesFailAloneAndNothingHangs() {
        Agents agents;
        for (const PowerPeer& peer : kPeers) {
            QVERIFY(agents.Start(QString::fromUtf16(peer.serial),
                                 QStringList{u"--serial"_s, QString::fromUtf16(peer.serial),
                                             u"--address"_s, QString::fromUtf16(peer.address)} +
                                     peer.agentOptions));
            // The cache has to be filled before the window is set up: no scan runs here, so these
            // records are the only source of its five rows.
            DeviceInfo device{
                .sn = peer.serial, .tags = u"lab;", .ip = peer.address, .agentVersion = u"2.0.1"};
            device.lastActivity = kOldTime;
            StoreInCache({device});
        }

        CKavelUtilityDlg window;  // the real libzvbsdk
        window.OnInitDialog();
        window.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(ListSerials(window).size(), qsizetype{5});
        for (int row = 0; row < 5; ++row) window.DeviceList()->SetCheck(row, true);

        QElapsedTimer run;
        run.start();
        ChooseGroupAction(window, 0);
        QVERIFY(WaitForRunEnd(window));
        qInfo("the run of 5 devices, 3 of them failing, ended after %lld ms", run.elapsed());
        // The three are A-LATE, C-GARBAGE and E-SILENT.
        QCOMPARE(FindControl<QLabel>(&window, IDC_STATUS_TEXT)->text(),
                 u"Failed to power OFF 3 of the 5 selected devices."_s);
        QVERIFY(StatusIconIs(window, IDB_STATUS_FAILURE));
        QVERIFY(FindControl<QLabel>(&window, IDC_TRY_AGAIN_LINK)->isVisible());
        QVERIFY(FindControl<PictureButton>(&window, IDC_SCAN_DEVICE)->isEnabled());

        const PowerJob job = window.Power().Job();
        // Rows are matched to kPeers by index, which holds only while that table stays in the
        // list's order.
        for (int row = 0; row < 5; ++row) {
            const PowerPeer& peer = kPeers[row];
            const QString serial = QString::fromUtf16(peer.serial);
            QCOMPARE(job.at(peer.serial).done, peer.succeeds);
            const DeviceInfo record = *MapRecord(window, peer.serial);
            QCOMPARE(record.lastActivity != kOldTime, peer.succeeds);
            // Recording a success must change the time and leave the user's tags as they were.
            QCOMPARE(record.tags, std::u16string(u"lab;"));
            QCOMPARE(window.DeviceList()->GetItemText(row, 3),
                     QString::fromStdU16String(record.lastActivity));
            // The whole record is compared, for failures too. A device missing from the cache
            // gives an empty optional, which equals no record, so the check fails.
            const std::optional<DeviceInfo> cached = CachedRecord(peer.serial);
            QVERIFY2(cached == record, qPrintable(serial));
        }

        // Try Again sends the three failures only, and they fail again.
        QVERIFY(ClickLink(FindControl<QLabel>(&window, IDC_TRY_AGAIN_LINK)));
        // Read before waiting for the run, while none of the three devices is finished.
        QCOMPARE(FindControl<QLabel>(&window, IDC_STATUS_TEXT)->text(),
                 u"Powering OFF the 3 selected devices(0/3)..."_s);
        QVERIFY(WaitForRunEnd(window));
        QCOMPARE(FindControl<QLabel>(&window, IDC_STATUS_TEXT)->text(),
                 u"Failed to power OFF the 3 selected devices."_s);
        QCOMPARE(NotDoneSerials(window.Power().Job()),
                 (std::vector<std::u16string>{u"A-LATE", u"C-GARBAGE", u"E-SILENT"}));

        // The agents are stopped before their logs are read, so the counts can no longer grow.
        agents.StopAll();
        for (const PowerPeer& peer : kPeers) {
            const QString serial = QString::fromUtf16(peer.serial);
            // The failing agents do carry out the command and only their answer goes wrong, so
            // each logs two: one from the first run and one from Try Again. B-OK and D-TWICE log
            // one, which shows that the retry skipped them.
            QVERIFY2(CommandsCarriedOut(agents.Log(serial), peer.serial) == (peer.succeeds ? 1 : 2),
                     qPrintable(serial + u": "_s + agents.Log(serial)));
        }
    }
};

}  // namespace zelvar::test

int main(int argc, char** argv) {
    return zelvar::test::RunNetnsQtTest<zelvar::test::PowerFaultsNetnsTest>(argc, argv);
}

#include "power_faults_netns_test.moc"
