// Whole scans of the main window against zelvar-agent devices. Runs only inside
// scripts/netns-run.sh (loopback the only interface); anywhere else it scans nothing and exits
// with 77, "skipped".

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <cstring>
#include <memory>
#include <vector>

#include "app/CKavelUtilityDlg.h"
#include "devices/DeviceCache.h"
#include "res/ResourceIds.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/FaultSupport.h"
#include "tests/support/NetnsQtTest.h"
#include "tests/support/WorkFolderTest.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/CSymbolEdit.h"
#include "ui/widgets/ControlIds.h"
#include "ui/widgets/PictureButton.h"

using namespace zelvar;
using zelvar::test::Agents;
using zelvar::test::StoreInCache;
using namespace Qt::StringLiterals;

namespace {

QStringList Column(const CCheckListCtrl& list, int column) {
    QStringList texts;
    for (int row = 0; row < list.GetItemCount(); ++row) texts.append(list.GetItemText(row, column));
    return texts;
}

// Waits for the window to show the end of the scan in progress. It waits on the window's own
// event, with no limit of its own: the test's time limit ends a scan that never ends.
void WaitForScanEnd(CKavelUtilityDlg& window) {
    if (!window.IsScanning()) return;
    QEventLoop loop;
    QObject::connect(&window, &CKavelUtilityDlg::ScanStateChanged, &loop, [&loop](bool scanning) {
        if (!scanning) loop.quit();
    });
    loop.exec();
}

}  // namespace

class MainWindowScanTest : public zelvar::test::WorkFolderTest {
    Q_OBJECT

private:
    static std::vector<QWidget*> RunControls(const CKavelUtilityDlg& window) {
        return {FindControl<PictureButton>(&window, IDC_SCAN_DEVICE), window.AddButton(),
                window.GroupActionBox(), FindControl<CSymbolEdit>(&window, IDC_SEARCH),
                window.DeviceList()};
    }

private Q_SLOTS:
    void scanReplacesListWithAnsweringDevices() {
        Agents agents;
        QVERIFY(agents.Start(u"many"_s, {u"--prefix"_s, u"ZVT"_s, u"--count"_s, u"3"_s,
                                         u"--address"_s, u"127.0.1.1"_s}));
        QVERIFY(agents.Start(u"wifi"_s, {u"--serial"_s, u"W1"_s, u"--address"_s, u"127.0.2.1"_s,
                                         u"--wireless"_s, u"10.9.0.1"_s}));
        StoreInCache({DeviceInfo{.sn = u"HAND1", .tags = u"lab;", .ip = u"192.0.2.7"}});

        CKavelUtilityDlg window;
        window.OnInitDialog();
        window.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(Column(*window.DeviceList(), 0), QStringList({u"#HAND1"_s}));
        FindControl<CSymbolEdit>(&window, IDC_SEARCH)->setText(u"HAND"_s);

        auto* scanButton = FindControl<PictureButton>(&window, IDC_SCAN_DEVICE);
        scanButton->setFocus();  // as a click gives it
        QTest::mouseClick(scanButton, Qt::LeftButton);
        for (QWidget* control : RunControls(window)) QVERIFY(!control->isEnabled());
        // The clicked button keeps the focus while disabled: Enter on it does nothing.
        QSignalSpy finished(&window, &QDialog::finished);
        QTest::keyClick(window.windowHandle(), Qt::Key_Return);
        QCOMPARE(finished.count(), 0);
        QVERIFY(window.isVisible());
        QVERIFY(window.IsScanning());
        QVERIFY(FindControl<QProgressBar>(&window, IDC_SCAN_PROGRESS)->isVisible());
        QCOMPARE(FindControl<QLabel>(&window, IDC_SCAN_PROGRESS_LABEL)->text(),
                 u"Searching Devices(0%)"_s);
        QVERIFY(FindControl<QLabel>(&window, IDC_TOTAL_LABEL)->isHidden());
        // The list keeps its old rows until the scan ends (the cache, emptied at the start, is
        // checked once the scan is over: the worker and the writer change it until then).
        QCOMPARE(Column(*window.DeviceList(), 0), QStringList({u"#HAND1"_s}));

        WaitForScanEnd(window);
        QVERIFY(!window.IsScanning());
        for (QWidget* control : RunControls(window)) QVERIFY(control->isEnabled());
        QCOMPARE(window.focusWidget(), scanButton);
        QVERIFY(FindControl<QProgressBar>(&window, IDC_SCAN_PROGRESS)->isHidden());
        QVERIFY(FindControl<QLabel>(&window, IDC_SCAN_PROGRESS_LABEL)->isHidden());
        QVERIFY(FindControl<QLabel>(&window, IDC_TOTAL_LABEL)->isVisible());
        // The whole map is shown, although the search box still holds its text.
        const QStringList expected{u"#W1"_s, u"#W1_WIFI"_s, u"#ZVT0001"_s, u"#ZVT0002"_s,
                                   u"#ZVT0003"_s};
        QCOMPARE(Column(*window.DeviceList(), 0), expected);
        QCOMPARE(FindControl<CSymbolEdit>(&window, IDC_SEARCH)->text(), u"HAND"_s);
        QCOMPARE(FindControl<QLabel>(&window, IDC_TOTAL_LABEL)->text(), u"Total 5 Devices"_s);
        QCOMPARE(window.DeviceList()->GetItemText(1, 2), u"10.9.0.1"_s);
        QCOMPARE(window.DeviceList()->GetItemText(2, 2), u"127.0.1.1"_s);
        QVERIFY(!window.DeviceList()->GetHeaderCheck());

        // Nothing of before the scan is left in the cache: exactly the answering devices.
        DeviceMap cached;
        window.CacheWrites().WaitIdle();
        window.Cache().Load(cached);
        QStringList cachedRows;
        for (const auto& [sn, device] : cached)
            cachedRows.append(u"#"_s + QString::fromStdU16String(sn));
        QCOMPARE(cachedRows, expected);

        // A second scan reuses the worker and ends the same way.
        window.OnScanDevice();
        QVERIFY(!FindControl<PictureButton>(&window, IDC_SCAN_DEVICE)->isEnabled());
        WaitForScanEnd(window);
        QVERIFY(FindControl<PictureButton>(&window, IDC_SCAN_DEVICE)->isEnabled());
        QCOMPARE(Column(*window.DeviceList(), 0), expected);
        QCOMPARE(FindControl<QLabel>(&window, IDC_TOTAL_LABEL)->text(), u"Total 5 Devices"_s);
    }

    void scanWithoutAgentsEndsEmpty() {
        StoreInCache({DeviceInfo{.sn = u"OLD", .ip = u"192.0.2.1"}});
        CKavelUtilityDlg window;
        window.OnInitDialog();
        window.OnScanDevice();
        WaitForScanEnd(window);
        QVERIFY(FindControl<PictureButton>(&window, IDC_SCAN_DEVICE)->isEnabled());
        QCOMPARE(window.DeviceList()->GetItemCount(), 0);
        QCOMPARE(FindControl<QLabel>(&window, IDC_TOTAL_LABEL)->text(), u"Total 0 Devices"_s);
    }

    void closingDuringScanStopsWorker() {
        Agents agents;
        QVERIFY(agents.Start(u"one"_s, {u"--serial"_s, u"C1"_s, u"--address"_s, u"127.0.3.1"_s}));
        auto window = std::make_unique<CKavelUtilityDlg>();
        window->OnInitDialog();
        window->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->OnScanDevice();
        QTest::qWait(1500);  // let the worker start and send; not an assertion
        window->reject();    // the close box: the worker is stopped and joined here
        QVERIFY(window->Gate().IsClosed());
        window.reset();  // and nothing is left to act on the destroyed window
        QTest::qWait(100);
    }
};

int main(int argc, char** argv) {
    return zelvar::test::RunNetnsQtTest<MainWindowScanTest>(argc, argv);
}

#include "main_window_scan_test.moc"
