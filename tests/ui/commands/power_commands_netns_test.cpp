// A whole group power run from the main window through the real libzvbsdk to zelvar-agent
// devices, followed by "View Detail" and "Try Again". Runs only inside scripts/netns-run.sh (no
// interface but lo up); anywhere else it sends nothing and exits with 77, "skipped".

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/CKavelUtilityDlg.h"
#include "power/PowerJob.h"
#include "power/PowerRunner.h"
#include "res/ResourceIds.h"
#include "res/dialogs/DialogResourceIds.h"
#include "tests/support/CommandTestSupport.h"
#include "tests/support/FaultSupport.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/NetnsQtTest.h"
#include "tests/support/WorkFolderTest.h"
#include "ui/dialogs/CFailDeviceListDlg.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/ControlIds.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

namespace {

constexpr char16_t kOldTime[] = u"2024-01-02 03:04:05";

// A device agent of its own serial at `address`.
bool StartAgent(Agents& agents, const QString& serial, const QString& address,
                const QStringList& options) {
    return agents.Start(serial,
                        QStringList{u"--serial"_s, serial, u"--address"_s, address} + options);
}

// How often the agent of `serial` carried out "power off" (retransmissions not counted).
int OffCommandsReceived(const Agents& agents, const QString& serial) {
    return static_cast<int>(agents.Log(serial).count(u"power off for "_s + serial + u" at "_s));
}

}  // namespace

class PowerCommandsNetnsTest : public WorkFolderTest {
    Q_OBJECT

private Q_SLOTS:
    void groupRunWithFailuresThenViewDetailAndTryAgain() {
        // P1 and P4 succeed; P2 fails with status 3; P3 runs image v1 while its record says v2,
        // so it refuses the v2 credential (status 1).
        Agents agents;
        QVERIFY(StartAgent(agents, u"P1"_s, u"127.0.5.1"_s, {}));
        QVERIFY(StartAgent(agents, u"P2"_s, u"127.0.5.2"_s, {u"--power-status"_s, u"3"_s}));
        QVERIFY(StartAgent(agents, u"P3"_s, u"127.0.5.3"_s, {u"--agent-version"_s, QString()}));
        QVERIFY(StartAgent(agents, u"P4"_s, u"127.0.5.4"_s, {u"--agent-version"_s, QString()}));
        std::vector<DeviceInfo> devices{
            DeviceInfo{.sn = u"P1", .ip = u"127.0.5.1", .agentVersion = u"2.0.1"},
            DeviceInfo{.sn = u"P2", .ip = u"127.0.5.2", .agentVersion = u"2.0.1"},
            DeviceInfo{.sn = u"P3", .ip = u"127.0.5.3", .agentVersion = u"2.0.1"},
            DeviceInfo{.sn = u"P4", .ip = u"127.0.5.4"}};
        for (DeviceInfo& device : devices) {
            device.lastActivity = kOldTime;
        }
        StoreInCache({devices[0], devices[1], devices[2], devices[3]});

        CKavelUtilityDlg window;  // the real libzvbsdk
        window.OnInitDialog();
        window.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CCheckListCtrl* list = window.DeviceList();
        QCOMPARE(Column(*list, 0), QStringList({u"#P1"_s, u"#P2"_s, u"#P3"_s, u"#P4"_s}));
        for (int row = 0; row < 4; ++row) list->SetCheck(row, true);

        ChooseGroupAction(window, 0);
        QCOMPARE(FindControl<QLabel>(&window, IDC_STATUS_TEXT)->text(),
                 u"Powering OFF the 4 selected devices(0/4)..."_s);
        QVERIFY(WaitForRunEnd(window));
        QCOMPARE(FindControl<QLabel>(&window, IDC_STATUS_TEXT)->text(),
                 u"Failed to power OFF 2 of the 4 selected devices."_s);
        QVERIFY(StatusIconIs(window, IDB_STATUS_FAILURE));
        QVERIFY(FindControl<QLabel>(&window, IDC_VIEW_DETAIL_LINK)->isVisible());
        QVERIFY(FindControl<QLabel>(&window, IDC_TRY_AGAIN_LINK)->isVisible());
        for (int row = 0; row < 4; ++row) {
            const std::u16string sn = devices[row].sn;
            const bool succeeded = sn == u"P1" || sn == u"P4";
            const std::optional<DeviceInfo> record = MapRecord(window, sn);
            QVERIFY(record);
            QCOMPARE(record->lastActivity != kOldTime, succeeded);
            QCOMPARE(list->GetItemText(row, 3), QString::fromStdU16String(record->lastActivity));
            QCOMPARE(CachedRecord(sn), record);
        }

        // View Detail lists the two failures; only P3 is chosen, so P2 is dropped from the job.
        bool dialogSeen = false;
        WhenModal<CFailDeviceListDlg>([&](CFailDeviceListDlg* dialog) {
            dialogSeen = true;
            QCOMPARE(dialog->windowTitle(), u"Power OFF"_s);
            auto* failed = dialog->Control<CCheckListCtrl>(IDC_FAIL_LIST);
            QCOMPARE(Column(*failed, 0), QStringList({u"#P2"_s, u"#P3"_s}));
            failed->setFocus();
            failed->setCurrentIndex(failed->model()->index(1, 0));
            QTest::keyClick(failed, Qt::Key_Space);
            QVERIFY(failed->GetCheck(1));
            QTest::mouseClick(dialog->Control<QPushButton>(IDC_FAIL_TRY_AGAIN), Qt::LeftButton);
        });
        QVERIFY(ClickLink(FindControl<QLabel>(&window, IDC_VIEW_DETAIL_LINK)));
        QVERIFY(dialogSeen);
        QCOMPARE(FindControl<QLabel>(&window, IDC_STATUS_TEXT)->text(), u"Powering OFF P3."_s);
        QVERIFY(WaitForRunEnd(window));
        QCOMPARE(FindControl<QLabel>(&window, IDC_STATUS_TEXT)->text(),
                 u"Failed to power OFF P3."_s);
        QVERIFY(FindControl<QLabel>(&window, IDC_TRY_AGAIN_LINK)->isVisible());
        QCOMPARE(NotDoneSerials(window.Power().Job()), std::vector<std::u16string>{u"P3"});

        // Try Again goes to P3 alone; P2 is not sent again.
        QVERIFY(ClickLink(FindControl<QLabel>(&window, IDC_TRY_AGAIN_LINK)));
        QCOMPARE(FindControl<QLabel>(&window, IDC_STATUS_TEXT)->text(), u"Powering OFF P3."_s);
        QVERIFY(WaitForRunEnd(window));
        QCOMPARE(FindControl<QLabel>(&window, IDC_STATUS_TEXT)->text(),
                 u"Failed to power OFF P3."_s);
        QVERIFY(StatusIconIs(window, IDB_STATUS_FAILURE));

        agents.StopAll();
        QCOMPARE(OffCommandsReceived(agents, u"P1"_s), 1);
        QCOMPARE(OffCommandsReceived(agents, u"P2"_s), 1);
        QCOMPARE(OffCommandsReceived(agents, u"P3"_s), 3);
        QCOMPARE(OffCommandsReceived(agents, u"P4"_s), 1);
        QCOMPARE(MapRecord(window, u"P3")->lastActivity, std::u16string(kOldTime));
    }
};

}  // namespace zelvar::test

int main(int argc, char** argv) {
    return zelvar::test::RunNetnsQtTest<zelvar::test::PowerCommandsNetnsTest>(argc, argv);
}

#include "power_commands_netns_test.moc"
