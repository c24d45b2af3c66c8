// Faults of a power run that need no network: the user saving tags while the run records a
// success for the same device, and the window closing while a library call does not return.
// Power commands reach a fake library call: nothing is sent.
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "app/CKavelUtilityDlg.h"
#include "power/AbandonedRuns.h"
#include "res/ResourceIds.h"
#include "res/dialogs/DialogResourceIds.h"
#include "tests/support/CommandTestSupport.h"
#include "tests/support/FakePowerLibrary.h"
#include "tests/support/FaultSupport.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/WorkFolderTest.h"
#include "ui/dialogs/CAddTagsDlg.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/ControlIds.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

namespace {

constexpr char16_t kOldTime[] = u"2024-01-02 03:04:05";

// Waits on the calling thread without turning its event loop, so that a worker's call to the
// window stays queued meanwhile.
bool SpinUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// Shows the window, checks both devices and starts Off on them with the library holding its
// calls; false when the window was not exposed.
bool StartHeldGroupOff(CKavelUtilityDlg& window, FakePowerLibrary& library) {
    window.OnInitDialog();
    window.showNormal();
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    for (int row = 0; row < 2; ++row) window.DeviceList()->SetCheck(row, true);
    library.Hold();
    ChooseGroupAction(window, 0);
    return true;
}

}  // namespace

class RunFaultsTest : public WorkFolderTest {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        QVERIFY(MakeFolders());
        StoreInCache(
            {DeviceInfo{.sn = u"A1", .tags = u"lab;", .ip = u"10.0.0.1", .agentVersion = u"2.0.1"},
             DeviceInfo{.sn = u"A2", .ip = u"10.0.0.2", .agentVersion = u"2.0.1"}});
        for (const std::u16string sn : {u"A1", u"A2"}) {
            DeviceInfo device = *CachedRecord(sn);
            device.lastActivity = kOldTime;
            DeviceCache().Store(device);
        }
    }

    void cleanup() { RemoveFolders(); }

    // The run's success and the user's tags land on the same record at about the same time:
    // the run's store must not carry the tags of before.
    void tagsSavedWhileRunRecordsSuccessBothSurvive() {
        FakePowerLibrary library;
        CKavelUtilityDlg window(library.Function());
        window.OnInitDialog();
        window.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.DeviceList()->SelectRow(0);
        QCOMPARE(window.GetSelectedSerial(), std::u16string(u"A1"));

        library.Hold();
        window.Commands().OnPowerOff();
        QTRY_COMPARE(library.Calls().size(), size_t{1});

        bool saved = false;
        WhenModal<CAddTagsDlg>([&](CAddTagsDlg* dialog) {
            auto* field = dialog->Control<QLineEdit>(IDC_ADD_TAGS_EDIT);
            field->setFocus();
            QTest::keyClick(field, Qt::Key_End);
            TypeText(field, u"rack3"_s);
            // The call returns while the dialog is open; the run sets the time, then waits for
            // the window to show it, which it cannot do before this action ends.
            library.Release();
            QVERIFY(SpinUntil([&] { return MapRecord(window, u"A1")->lastActivity != kOldTime; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            dialog->Control<QPushButton>(IDC_ADD_TAGS_SAVE)->click();
            saved = true;
        });
        window.Commands().OnAddTags();
        QVERIFY(saved);
        QVERIFY(WaitForRunEnd(window));
        QCOMPARE(FindControl<QLabel>(&window, IDC_STATUS_TEXT)->text(),
                 u"A1 have been power OFF."_s);

        const DeviceInfo record = *MapRecord(window, u"A1");
        QCOMPARE(record.tags, std::u16string(u"lab;rack3;"));
        QVERIFY(record.lastActivity != kOldTime);
        QCOMPARE(window.DeviceList()->GetItemText(0, 1), u"lab;rack3;"_s);
        QCOMPARE(window.DeviceList()->GetItemText(0, 3),
                 QString::fromStdU16String(record.lastActivity));
        const std::optional<DeviceInfo> cached = CachedRecord(u"A1");
        QVERIFY(cached);
        QCOMPARE(QString::fromStdU16String(cached->tags), u"lab;rack3;"_s);
        QCOMPARE(cached, std::optional<DeviceInfo>(record));
    }

    // The window closes while the run waits in a library call that does not return: the close
    // gives up on the run instead of waiting for the call, and the call, returning after the
    // window is gone, touches none of it (under AddressSanitizer a touch would be reported).
    void closeDuringStuckCallLeavesRunBehind() {
        FakePowerLibrary library;
        auto returned = std::make_shared<std::atomic<int>>(0);
        const PowerLibraryCall fake = library.Function();
        auto window = std::make_unique<CKavelUtilityDlg>(
            [fake, returned](const char* address, int action, int* status, char* message,
                             int messageSize, const char* credential, PowerLibraryDetail* detail) {
                const int result =
                    fake(address, action, status, message, messageSize, credential, detail);
                returned->fetch_add(1);
                return result;
            });
        QVERIFY(StartHeldGroupOff(*window, library));
        QTRY_COMPARE(library.Calls().size(), size_t{1});
        // A close that waits for the call would otherwise wait for ever: the call returns after
        // 5 s in any case, and the checks below then fail.
        std::atomic<bool> released{false};
        std::jthread lastResort([&library, &released] {
            for (int i = 0; i < 500 && !released.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            library.Release();
        });
        QElapsedTimer closing;
        closing.start();
        window->reject();  // the close box
        const qint64 closeMs = closing.elapsed();
        qInfo("close during a stuck library call took %lld ms", closeMs);
        QVERIFY(window->Gate().IsClosed());
        QVERIFY(!window->Power().IsRunning());
        QCOMPARE(returned->load(), 0);  // the close did not wait for the call
        window.reset();

        library.Release();
        released.store(true);
        QTRY_COMPARE(returned->load(), 1);
        // The given-up thread's last step after its call: whatever it did wrongly is done.
        QTRY_COMPARE(AbandonedRuns::Count(), 0);
        // Neither device was recorded nor sent after the close; the cache is as it was.
        QCOMPARE(library.Calls().size(), size_t{1});
        QCOMPARE(CachedRecord(u"A1")->lastActivity, std::u16string(kOldTime));
        QCOMPARE(CachedRecord(u"A2")->lastActivity, std::u16string(kOldTime));
    }

    // A call that returns soon after the close is waited for: its success is recorded.
    void closeDuringShortCallRecordsIt() {
        FakePowerLibrary library;
        auto window = std::make_unique<CKavelUtilityDlg>(library.Function());
        QVERIFY(StartHeldGroupOff(*window, library));
        QTRY_COMPARE(library.Calls().size(), size_t{1});
        std::thread answer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            library.Release();
        });
        window->reject();
        answer.join();
        QVERIFY(!window->Power().IsRunning());
        window.reset();
        QCOMPARE(library.Calls().size(), size_t{1});
        QVERIFY(CachedRecord(u"A1")->lastActivity != kOldTime);
        QCOMPARE(CachedRecord(u"A2")->lastActivity, std::u16string(kOldTime));
    }
};

}  // namespace zelvar::test

QTEST_MAIN(zelvar::test::RunFaultsTest)

#include "run_faults_test.moc"
