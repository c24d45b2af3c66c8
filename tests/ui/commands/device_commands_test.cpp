// The device commands of the main window, driven through the real list, context menu, Group
// Action box, links and dialogs. Power commands reach a fake library call: nothing is sent.
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <optional>

#include "common/Settings.h"
#include "power/PowerJob.h"
#include "power/PowerRunner.h"
#include "res/ResourceIds.h"
#include "res/dialogs/DialogResourceIds.h"
#include "res/dialogs/MenuTemplate.h"
#include "tests/support/CommandRig.h"
#include "tests/support/CommandTestSupport.h"
#include "tests/support/DeviceRecords.h"
#include "tests/support/DialogTestSupport.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/UnexpectedDialogs.h"
#include "tests/support/WorkFolderTest.h"
#include "ui/dialogs/CAddDeviceDlg.h"
#include "ui/dialogs/CAddTagsDlg.h"
#include "ui/dialogs/CDeleteDeviceDlg.h"
#include "ui/dialogs/CDeviceInfoDlg.h"
#include "ui/dialogs/CFailDeviceListDlg.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/CSymbolEdit.h"
#include "ui/widgets/ControlIds.h"
#include "ui/widgets/PictureButton.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

namespace {

// Upper limit for a run to end. The wait stops as soon as the run is over, so a passing test does
// not take this long.
constexpr int kTimeoutMs = 10000;

using Addresses = std::vector<std::string>;

// A1, A2 and B1 at 10.0.0.1 to 10.0.0.3, listed in this order; A2 runs image v1.
void StoreThreeDevices() {
    // Only A1 has tags, and no record has a last activity, so a text in column 3 of the list must
    // come from a run made by the test.
    StoreInCache(
        {DeviceInfo{.sn = u"A1", .tags = u"lab;", .ip = u"10.0.0.1", .agentVersion = u"2.0.1"},
         DeviceInfo{.sn = u"A2", .ip = u"10.0.0.2"},
         DeviceInfo{.sn = u"B1", .ip = u"10.0.0.3", .agentVersion = u"2.0.1"}});
}

// The window of CommandRig over the devices of StoreThreeDevices(), stored before it starts (the
// bases are made in their order).
struct ThreeDevicesStored {
    ThreeDevicesStored() { StoreThreeDevices(); }
};
struct ThreeDeviceRig : ThreeDevicesStored, CommandRig {};

// The controls that a run or a scan must disable together and enable together again. The tests
// loop over them in both directions, so a control added here is checked in both states.
std::vector<QWidget*> RunControls(const CKavelUtilityDlg& window) {
    return {FindControl<PictureButton>(&window, IDC_SCAN_DEVICE), window.AddButton(),
            window.GroupActionBox(), FindControl<CSymbolEdit>(&window, IDC_SEARCH),
            window.DeviceList()};
}

// The serials the current job has not done, which after a run are the ones that failed. They are
// turned into Qt strings so that a failed QCOMPARE prints both lists.
QStringList NotDone(CKavelUtilityDlg& window) {
    QStringList serials;
    for (const std::u16string& sn : NotDoneSerials(window.Power().Job())) {
        serials.append(QString::fromStdU16String(sn));
    }
    return serials;
}

// Waits with the event loop running, so that events for the window are still handled in the
// meantime; a plain sleep would hold them up. Gives false when the time limit passes, and true at
// once when no run is in progress.
bool WaitForRunEnd(CKavelUtilityDlg& window) {
    return QTest::qWaitFor([&] { return !window.Power().IsRunning(); }, kTimeoutMs);
}

// Checks a row of a list the way the user does from the keyboard.
void CheckRowByKeyboard(CCheckListCtrl* list, int row) {
    // The key goes to the list and is meant for its current row, so focus and current index are
    // both set before Space is sent.
    list->setFocus();
    list->setCurrentIndex(list->model()->index(row, 0));
    QTest::keyClick(list, Qt::Key_Space);
}

// A run of Off over the checked rows, whose result has been shown.
bool GroupOffAndWait(CommandRig& rig, std::initializer_list<int> rows) {
    // Only adds checks. Rows checked earlier stay in the run, and these stay checked afterwards
    // until a test clears them.
    for (int row : rows) {
        rig.window.DeviceList()->SetCheck(row, true);
    }
    // Entry 0 of the box is Off, 1 is Reset and 2 is Switch. These are not the action codes the
    // library receives, which are 1 for Off, 2 for Reset and 0 for Switch.
    ChooseGroupAction(rig.window, 0);
    // Returned rather than checked here, because QVERIFY leaves the function with a plain return
    // and so cannot be used in one that returns a value.
    return WaitForRunEnd(rig.window);
}

// Fills the Add Device dialog and presses Add.
void FillAddDevice(CAddDeviceDlg* dialog, const QString& serial, const QString& ip,
                   const QString& tags, const QString& image) {
    auto type = [dialog](int id, const QString& text) {
        auto* field = dialog->Control<QLineEdit>(id);
        field->setFocus();
        TypeText(field, text);
    };
    type(IDC_ADD_DEVICE_SERIAL, serial);
    type(IDC_ADD_DEVICE_IP, ip);
    type(IDC_ADD_DEVICE_TAGS, tags);
    // The image version is typed into the edit field of the combo box, which exists only while the
    // box is editable.
    QLineEdit* imageField = dialog->Control<QComboBox>(IDC_ADD_DEVICE_IMAGE_VERSION)->lineEdit();
    imageField->setFocus();
    // Selects what the field already holds, so that the typed version replaces it instead of being
    // added to it.
    imageField->selectAll();
    TypeText(imageField, image);
    QTest::mouseClick(dialog->Control<QPushButton>(IDC_ADD_DEVICE_ADD), Qt::LeftButton);
}

// Ends a dialog: "accept" and "refuse" click its consent and refusal buttons; "enter", "esc" and
// "close" (the close box) do what the user's key or click does.
void EndDialogBy(QDialog* dialog, const QString& how, int acceptId, int refuseId) {
    if (how == u"accept"_s || how == u"refuse"_s) {
        const int id = how == u"accept"_s ? acceptId : refuseId;
        QTest::mouseClick(FindControl<QPushButton>(dialog, id), Qt::LeftButton);
    } else {
        EndDialog(dialog, how);
    }
}

}  // namespace

// Qt Test calls each private slot as a test, once per row when a slot of the same name with _data
// fills a table. Each test builds its own rig, after the cache has been filled, so no state of a
// window passes from one row to the next. Dialog handlers are set up before the click that opens
// the dialog. A failed check inside a handler leaves only the handler, and a handler that is not
// called checks nothing, which is why the tests keep a "seen" flag and verify it afterwards.
class DeviceCommandsTest : public WorkFolderTest {
    Q_OBJECT

private Q_SLOTS:
    // "selected" says whether row 1 is selected before the request. The first row leaves it false
    // because the right click itself has to select the row it hits. The last row differs from
    // "below the rows, a row selected" only in the reason of the event, so it shows that a request
    // from the keyboard opens nothing even where the mouse would.
    void contextMenuOnlyInsideListWithSelection_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<bool>("shown");
        QTest::newRow("row, right-clicked") << u"row"_s << false << false << true;
        QTest::newRow("below the rows, nothing selected") << u"empty"_s << false << false << false;
        QTest::newRow("below the rows, a row selected") << u"empty"_s << true << false << true;
        QTest::newRow("header, a row selected") << u"header"_s << true << false << true;
        QTest::newRow("header, nothing selected") << u"header"_s << false << false << false;
        QTest::newRow("outside the list, a row selected") << u"outside"_s << true << false << false;
        QTest::newRow("total label, a row selected") << u"total"_s << true << false << false;
        QTest::newRow("keyboard, a row selected") << u"empty"_s << true << true << false;
    }

    void contextMenuOnlyInsideListWithSelection() {
        QFETCH(QString, where);
        QFETCH(bool, selected);
        QFETCH(bool, keyboard);
        QFETCH(bool, shown);
        ThreeDeviceRig rig;
        QVERIFY(rig.Exposed());
        CCheckListCtrl* list = rig.window.DeviceList();
        if (selected) list->SelectRow(1);

        PopupMenuSeen seen;
        if (where == u"row"_s) {
            // Command 0 picks nothing from the menu; it is only read.
            seen = RightClickRow(rig.window, 1, 0);
        } else {
            QWidget* target = list->viewport();
            // Five pixels above the lower edge of the viewport, which is below the rows as long as
            // the three of them do not fill the list.
            QPoint at(list->viewport()->width() / 2, list->viewport()->height() - 5);
            if (where == u"header"_s) {
                // The header has a viewport of its own, which gets the event instead of the
                // viewport of the list.
                target = list->horizontalHeader()->viewport();
                at = QPoint(400, target->height() / 2);
            } else if (where == u"outside"_s) {
                target = &rig.window;
                at = QPoint(5, 5);
            } else if (where == u"total"_s) {
                target = FindControl<QLabel>(&rig.window, IDC_TOTAL_LABEL);
                at = QPoint(5, 5);
            }
            // The reason matters only here; the "row" case goes through RightClickRow and ignores
            // the keyboard column.
            seen = RequestContextMenu(
                target, at, 0, keyboard ? QContextMenuEvent::Keyboard : QContextMenuEvent::Mouse);
        }
        QCOMPARE(seen.shown, shown);
        if (!shown) return;
        // The empty text is the separator between the power commands and the editing commands. It
        // has no command id, so seven texts go with six enabled commands below.
        QCOMPARE(seen.texts,
                 QStringList({u"&Power Switch"_s, u"Power &Off"_s, u"Power &Reset"_s, QString(),
                              u"&View Details"_s, u"&Add Tags"_s, u"&Delete"_s}));
        QCOMPARE(seen.enabledCommands,
                 QList<int>({ID_POWER_SWITCH, ID_POWER_OFF, ID_POWER_RESET, ID_VIEW_DETAILS,
                             ID_ADD_TAGS, ID_DELETE_DEVICE}));
    }

    // "action" is the code that has to arrive at the library for the menu command. "firstText" is
    // read while the call is held, "resultText" after the run has ended.
    void menuPowerCommandActsOnSelectedDevice_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("firstText");
        QTest::addColumn<QString>("resultText");
        QTest::newRow("off") << int(ID_POWER_OFF) << 1 << u"Powering OFF A1."_s
                             << u"A1 have been power OFF."_s;
        QTest::newRow("reset") << int(ID_POWER_RESET) << 2 << u"Power-resetting A1."_s
                               << u"A1 have been power-reset."_s;
        QTest::newRow("switch") << int(ID_POWER_SWITCH) << 0 << u"Power-switching A1."_s
                                << u"A1 have been power switched."_s;
    }

    void menuPowerCommandActsOnSelectedDevice() {
        QFETCH(int, command);
        QFETCH(int, action);
        QFETCH(QString, firstText);
        QFETCH(QString, resultText);
        ThreeDeviceRig rig;
        QVERIFY(rig.Exposed());
        CCheckListCtrl* list = rig.window.DeviceList();
        // The checked rows do not count for a menu command.
        list->SetCheck(1, true);
        list->SetCheck(2, true);
        // Held before the command is chosen, so that the run cannot end before its first text and
        // the disabled controls have been looked at.
        rig.library.Hold();

        QVERIFY(RightClickRow(rig.window, 0, command).shown);
        QCOMPARE(rig.StatusText(), firstText);
        QVERIFY(StatusIconIs(rig.window, IDB_STATUS_INFO));
        QVERIFY(FindControl<QLabel>(&rig.window, IDC_STATUS_TEXT)->isVisible());
        QVERIFY(!FindControl<PictureButton>(&rig.window, IDC_STATUS_CLOSE)->isEnabled());

        // In the library: the run has disabled the five controls and hidden the links.
        QTRY_COMPARE(rig.library.Calls().size(), size_t{1});
        for (QWidget* control : RunControls(rig.window)) QVERIFY(!control->isEnabled());
        QVERIFY(FindControl<QLabel>(&rig.window, IDC_TRY_AGAIN_LINK)->isHidden());
        // From here the worker can finish; without this the wait below would run into its time
        // limit.
        rig.library.Release();
        QVERIFY(WaitForRunEnd(rig.window));

        QCOMPARE(rig.StatusText(), resultText);
        QVERIFY(StatusIconIs(rig.window, IDB_STATUS_SUCCESS));
        QVERIFY(FindControl<PictureButton>(&rig.window, IDC_STATUS_CLOSE)->isEnabled());
        QVERIFY(FindControl<QLabel>(&rig.window, IDC_VIEW_DETAIL_LINK)->isHidden());
        for (QWidget* control : RunControls(rig.window)) QVERIFY(control->isEnabled());
        // The expected credential is read from the same settings the program has, so the
        // comparison follows the environment of the test instead of a literal.
        const std::string credential = Settings::FromEnvironment().powerCredentialV2;
        QCOMPARE(rig.library.Calls(),
                 std::vector<FakePowerLibrary::Call>({{"10.0.0.1", action, credential}}));
        // The run writes a last activity into the record of A1. The map, column 3 of the list and
        // the cache must then agree on it, while row 1 stays empty although it was checked,
        // because the menu command went to the selected row alone.
        const std::optional<DeviceInfo> record = MapRecord(rig.window, u"A1");
        QVERIFY(record && !record->lastActivity.empty());
        QCOMPARE(list->GetItemText(0, 3), QString::fromStdU16String(record->lastActivity));
        QCOMPARE(CachedRecord(u"A1"), record);
        QCOMPARE(list->GetItemText(1, 3), QString());

        // Nothing failed: the links (hidden now) would have nothing to offer.
        UnexpectedDialogs dialogs;
        // The handlers are called directly, since a hidden link cannot be clicked. With no failure
        // in the job, both must return without a dialog, a run or a new status text.
        rig.window.Commands().OnViewDetailLink();
        rig.window.Commands().OnTryAgainLink();
        QCOMPARE(dialogs.Count(), 0);
        QVERIFY(!rig.window.Power().IsRunning());
        QCOMPARE(rig.StatusText(), resultText);
    }

    void groupActionRunsOnCheckedRows_data() {
        QTest::addColumn<int>("entry");
        QTest::addColumn<QList<int>>("checked");
        QTest::addColumn<QString>("firstText");
        QTest::addColumn<QString>("resultText");
        QTest::addColumn<Addresses>("sent");
        QTest::newRow("reset, three")
            << 1 << QList<int>{0, 1, 2} << u"Power-resetting the 3 selected devices(0/3)..."_s
            << u"The 3 selected devices have been power-reset."_s
            << Addresses{"10.0.0.1", "10.0.0.2", "10.0.0.3"};
        QTest::newRow("reset, one") << 1 << QList<int>{1} << u"Power-resetting A2."_s
                                    << u"A2 have been power-reset."_s << Addresses{"10.0.0.2"};
        QTest::newRow("off, two") << 0 << QList<int>{2, 0}
                                  << u"Powering OFF the 2 selected devices(0/2)..."_s
                                  << u"The 2 selected devices have been power OFF."_s
                                  << Addresses{"10.0.0.1", "10.0.0.3"};
        QTest::newRow("switch, two")
            << 2 << QList<int>{0, 1} << u"Power-switching the 2 selected devices(0/2)..."_s
            << u"The power states has been switched on the 2 selected devices."_s
            << Addresses{"10.0.0.1", "10.0.0.2"};
    }

    void groupActionRunsOnCheckedRows() {
        QFETCH(int, entry);
        QFETCH(QList<int>, checked);
        QFETCH(QString, firstText);
        QFETCH(QString, resultText);
        QFETCH(Addresses, sent);
        ThreeDeviceRig rig;
        QVERIFY(rig.Exposed());
        rig.window.DeviceList()->SelectRow(2);  // the selection does not count here
        for (int row : checked) rig.window.DeviceList()->SetCheck(row, true);
        // With the library held, the counter cannot move on, so the text can be compared with its
        // "(0/3)" or "(0/2)" start.
        rig.library.Hold();

        ChooseGroupAction(rig.window, entry);
        QCOMPARE(rig.StatusText(), firstText);
        QCOMPARE(rig.window.GroupActionBox()->currentIndex(), entry);
        rig.library.Release();
        QVERIFY(WaitForRunEnd(rig.window));
        QCOMPARE(rig.StatusText(), resultText);
        // Addresses() gives the calls in the order they arrived, so this checks the order as well
        // as the set of devices.
        QCOMPARE(rig.library.Addresses(), sent);
        // The box goes on showing the chosen entry.
        QCOMPARE(rig.window.GroupActionBox()->currentIndex(), entry);
    }

    // The first run leaves one failure, so the links are up. A group action with no row checked
    // then empties the job without starting a run, and the old text and icon stay, so the links
    // have to cope with having nothing to act on.
    void groupActionWithoutCheckedRowEmptiesJobAndLinksDoNothing() {
        ThreeDeviceRig rig;
        QVERIFY(rig.Exposed());
        // Result 0 with status 3 counts as a failure. A2 keeps the default answer of 0 and 0 and
        // succeeds, which gives "1 of the 2".
        rig.library.Script("10.0.0.1", {0, 3});
        QVERIFY(GroupOffAndWait(rig, {0, 1}));
        const QString result = u"Failed to power OFF 1 of the 2 selected devices."_s;
        QCOMPARE(rig.StatusText(), result);
        QVERIFY(FindControl<QLabel>(&rig.window, IDC_TRY_AGAIN_LINK)->isVisible());
        QCOMPARE(NotDone(rig.window), QStringList{u"A1"_s});

        // The run does not clear the checks, so they are taken away by hand; otherwise the next
        // action would start a run over A1 and A2.
        rig.window.DeviceList()->SetCheck(0, false);
        rig.window.DeviceList()->SetCheck(1, false);
        // Drops the two calls of the first run, so that the empty log at the end speaks only for
        // the steps from here on.
        rig.library.ClearCalls();
        ChooseGroupAction(rig.window, 1);
        QVERIFY(!rig.window.Power().IsRunning());
        QVERIFY(rig.window.Power().Job().empty());
        // The text still tells of the Off run. Had the Reset gone ahead, a "Power-resetting" text
        // would have replaced it.
        QCOMPARE(rig.StatusText(), result);
        QVERIFY(StatusIconIs(rig.window, IDB_STATUS_FAILURE));

        // The links are still up, over an empty job: neither sends nor opens anything.
        UnexpectedDialogs dialogs;
        QVERIFY(FindControl<QLabel>(&rig.window, IDC_TRY_AGAIN_LINK)->isVisible());
        QVERIFY(ClickLink(FindControl<QLabel>(&rig.window, IDC_TRY_AGAIN_LINK)));
        QVERIFY(ClickLink(FindControl<QLabel>(&rig.window, IDC_VIEW_DETAIL_LINK)));
        QVERIFY(!rig.window.Power().IsRunning());
        QCOMPARE(dialogs.Count(), 0);
        QCOMPARE(rig.StatusText(), result);
        QVERIFY(rig.library.Calls().empty());
    }

    // Goes through three rounds of "Try Again". The job shrinks from three devices to A1 and B1,
    // and then to B1 alone, because each round takes only what failed in the one before.
    void tryAgainSendsOnlyTheFailures() {
        ThreeDeviceRig rig;
        QVERIFY(rig.Exposed());
        // The two failures are of different kinds. A1 returns result 0 with a bad status of 3,
        // while B1 returns the result -4 with status 0. A2 succeeds by default, so 2 of 3 fail.
        rig.library.Script("10.0.0.1", {0, 3});
        rig.library.Script("10.0.0.3", {-4, 0});
        QVERIFY(GroupOffAndWait(rig, {0, 1, 2}));
        QCOMPARE(rig.StatusText(), u"Failed to power OFF 2 of the 3 selected devices."_s);
        QVERIFY(StatusIconIs(rig.window, IDB_STATUS_FAILURE));
        QVERIFY(FindControl<QLabel>(&rig.window, IDC_VIEW_DETAIL_LINK)->isVisible());
        QVERIFY(FindControl<QLabel>(&rig.window, IDC_TRY_AGAIN_LINK)->isVisible());

        // Clears the three calls of the first run, so that the addresses below belong to the
        // retry.
        rig.library.ClearCalls();
        rig.library.Hold();
        QVERIFY(ClickLink(FindControl<QLabel>(&rig.window, IDC_TRY_AGAIN_LINK)));
        // The total is now 2, the number of failures, and no longer the 3 devices first checked.
        QCOMPARE(rig.StatusText(), u"Powering OFF the 2 selected devices(0/2)..."_s);
        rig.library.Release();
        QVERIFY(WaitForRunEnd(rig.window));
        QCOMPARE(rig.library.Addresses(), Addresses({"10.0.0.1", "10.0.0.3"}));
        // When every device fails, the text drops the "2 of the" form used for a part of them.
        QCOMPARE(rig.StatusText(), u"Failed to power OFF the 2 selected devices."_s);

        // One of them comes back; the next "Try Again" names the one left.
        rig.library.Script("10.0.0.1", {0, 2});
        rig.library.ClearCalls();
        QVERIFY(ClickLink(FindControl<QLabel>(&rig.window, IDC_TRY_AGAIN_LINK)));
        QVERIFY(WaitForRunEnd(rig.window));
        // A1 now answers with status 2, which with result 0 counts as done. B1 still returns -4,
        // so one of the two is left.
        QCOMPARE(rig.StatusText(), u"Failed to power OFF 1 of the 2 selected devices."_s);
        rig.library.ClearCalls();
        rig.library.Hold();
        QVERIFY(ClickLink(FindControl<QLabel>(&rig.window, IDC_TRY_AGAIN_LINK)));
        // Only one device is left, so the text names it instead of counting.
        QCOMPARE(rig.StatusText(), u"Powering OFF B1."_s);
        rig.library.Release();
        QVERIFY(WaitForRunEnd(rig.window));
        QCOMPARE(rig.library.Addresses(), Addresses{"10.0.0.3"});
        QCOMPARE(rig.StatusText(), u"Failed to power OFF B1."_s);
    }

    // Enter and the Try Again button differ when nothing is checked: Enter retries the whole list,
    // the button starts nothing. "notDoneAfter" is the job left at the end. In "one checked" it
    // holds B1 alone, because the retry replaces the job and A1 drops out although it never
    // succeeded.
    void viewDetailRetriesTheChosenFailures_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("firstText");  // empty: nothing starts
        QTest::addColumn<Addresses>("sent");
        QTest::addColumn<QStringList>("notDoneAfter");
        const QStringList both{u"A1"_s, u"B1"_s};
        QTest::newRow("cancel") << u"cancel"_s << QString() << Addresses{} << both;
        QTest::newRow("esc") << u"esc"_s << QString() << Addresses{} << both;
        QTest::newRow("close box") << u"close"_s << QString() << Addresses{} << both;
        QTest::newRow("try again, none checked") << u"none"_s << QString() << Addresses{} << both;
        QTest::newRow("enter retries every listed device")
            << u"enter"_s << u"Powering OFF the 2 selected devices(0/2)..."_s
            << Addresses{"10.0.0.1", "10.0.0.3"} << both;
        QTest::newRow("both checked")
            << u"both"_s << u"Powering OFF the 2 selected devices(0/2)..."_s
            << Addresses{"10.0.0.1", "10.0.0.3"} << both;
        QTest::newRow("one checked") << u"second"_s << u"Powering OFF B1."_s
                                     << Addresses{"10.0.0.3"} << QStringList{u"B1"_s};
    }

    void viewDetailRetriesTheChosenFailures() {
        QFETCH(QString, how);
        QFETCH(QString, firstText);
        QFETCH(Addresses, sent);
        QFETCH(QStringList, notDoneAfter);
        ThreeDeviceRig rig;
        QVERIFY(rig.Exposed());
        // A1 fails with status 3 and B1 with status 1, both with result 0. A2 succeeds, so the
        // dialog has to list A1 and B1 only.
        rig.library.Script("10.0.0.1", {0, 3});
        rig.library.Script("10.0.0.3", {0, 1});
        QVERIFY(GroupOffAndWait(rig, {0, 1, 2}));
        // Kept for the rows in which nothing starts, where the status text must stay as it is now.
        const QString result = rig.StatusText();
        rig.library.ClearCalls();
        // Keeps a retry at its first text until it has been compared. In the rows that start
        // nothing, no call arrives and the hold has no effect.
        rig.library.Hold();

        bool dialogSeen = false;
        // Has to be set up before the link is clicked, because the dialog opens and is answered
        // while that click is being handled.
        WhenModal<CFailDeviceListDlg>([&](CFailDeviceListDlg* dialog) {
            dialogSeen = true;
            auto* list = dialog->Control<CCheckListCtrl>(IDC_FAIL_LIST);
            QCOMPARE(dialog->windowTitle(), u"Power OFF"_s);
            QCOMPARE(Column(*list, 0), QStringList({u"#A1"_s, u"#B1"_s}));
            // Nothing is checked when the dialog opens, so "enter" and "none" really start from an
            // empty choice.
            QVERIFY(!list->GetCheck(0) && !list->GetCheck(1));
            auto* tryAgain = dialog->Control<QPushButton>(IDC_FAIL_TRY_AGAIN);
            if (how == u"cancel"_s) {
                QTest::mouseClick(dialog->Control<QPushButton>(IDC_FAIL_CANCEL), Qt::LeftButton);
            } else if (how == u"esc"_s || how == u"enter"_s) {
                // With the focus in the list, Enter is not just the press of a button that happens
                // to have it.
                list->setFocus();
                PressKey(dialog, how == u"esc"_s ? Qt::Key_Escape : Qt::Key_Return);
            } else if (how == u"close"_s) {
                dialog->close();
            } else {
                // "both" checks rows 0 and 1, "second" checks only row 1, which is B1, and "none"
                // skips both lines and goes straight to the button.
                if (how == u"both"_s) CheckRowByKeyboard(list, 0);
                if (how != u"none"_s) CheckRowByKeyboard(list, 1);
                QTest::mouseClick(tryAgain, Qt::LeftButton);
            }
        });
        QVERIFY(ClickLink(FindControl<QLabel>(&rig.window, IDC_VIEW_DETAIL_LINK)));
        QVERIFY(dialogSeen);
        // An empty firstText means that no run may start, so the earlier result has to be still on
        // show.
        QCOMPARE(rig.StatusText(), firstText.isEmpty() ? result : firstText);
        rig.library.Release();
        // Returns at once in the rows where no run was started.
        QVERIFY(WaitForRunEnd(rig.window));
        QCOMPARE(rig.library.Addresses(), sent);
        QCOMPARE(NotDone(rig.window), notDoneAfter);
        QVERIFY(FindControl<QLabel>(&rig.window, IDC_TRY_AGAIN_LINK)->isVisible());

        // A later "Try Again" sends to what is left, and only that.
        rig.library.ClearCalls();
        // The answers have not changed, so the devices fail again. What counts here is which of
        // them are called.
        QVERIFY(ClickLink(FindControl<QLabel>(&rig.window, IDC_TRY_AGAIN_LINK)));
        QVERIFY(WaitForRunEnd(rig.window));
        Addresses left;
        // The list can hold only A1 and B1, so a serial other than A1 is B1.
        for (const QString& sn : notDoneAfter)
            left.push_back(sn == u"A1"_s ? "10.0.0.1" : "10.0.0.3");
        QCOMPARE(rig.library.Addresses(), left);
    }

    void viewDetailMatchesSerialsIgnoringCase() {
        StoreInCache({DeviceInfo{.sn = u"ab1", .ip = u"10.0.0.1", .agentVersion = u"2.0.1"},
                      DeviceInfo{.sn = u"AB1", .ip = u"10.0.0.2"}});
        CommandRig rig;
        QVERIFY(rig.Exposed());
        rig.library.Script("10.0.0.1", {0, 3});
        rig.library.Script("10.0.0.2", {0, 3});
        QVERIFY(GroupOffAndWait(rig, {0, 1}));
        QCOMPARE(rig.StatusText(), u"Failed to power OFF the 2 selected devices."_s);
        rig.library.ClearCalls();
        rig.library.Hold();

        bool dialogSeen = false;
        WhenModal<CFailDeviceListDlg>([&dialogSeen](CFailDeviceListDlg* dialog) {
            dialogSeen = true;
            auto* list = dialog->Control<CCheckListCtrl>(IDC_FAIL_LIST);
            // AB1 comes first although it was stored second, so row 0, checked below, is AB1.
            QCOMPARE(Column(*list, 0), QStringList({u"#AB1"_s, u"#ab1"_s}));
            CheckRowByKeyboard(list, 0);
            QTest::mouseClick(dialog->Control<QPushButton>(IDC_FAIL_TRY_AGAIN), Qt::LeftButton);
        });
        QVERIFY(ClickLink(FindControl<QLabel>(&rig.window, IDC_VIEW_DETAIL_LINK)));
        QVERIFY(dialogSeen);
        // One box was checked, yet the count is 2, because ab1 matches as well.
        QCOMPARE(rig.StatusText(), u"Powering OFF the 2 selected devices(0/2)..."_s);
        rig.library.Release();
        QVERIFY(WaitForRunEnd(rig.window));
        QCOMPARE(rig.library.Addresses(), Addresses({"10.0.0.2", "10.0.0.1"}));
    }

    void powerCommandsDoNothingWhileRunInProgress() {
        ThreeDeviceRig rig;
        QVERIFY(rig.Exposed());
        // A failure is needed first, so that "Try Again" has something to start the blocked run
        // with.
        rig.library.Script("10.0.0.1", {0, 3});
        QVERIFY(GroupOffAndWait(rig, {0, 2}));
        QCOMPARE(rig.StatusText(), u"Failed to power OFF 1 of the 2 selected devices."_s);

        rig.library.Hold();
        QVERIFY(ClickLink(FindControl<QLabel>(&rig.window, IDC_TRY_AGAIN_LINK)));
        // Two calls from the first run, which are not cleared, and one from the retry. A held call
        // is logged before it waits, so at three the worker is inside the library and stays there
        // until the release.
        QTRY_COMPARE(rig.library.Calls().size(), size_t{3});
        QVERIFY(rig.window.Power().IsRunning());
        // Job, text and number of calls are kept to prove that none of the commands below changes
        // them.
        const PowerJob job = rig.window.Power().Job();
        const QString text = rig.StatusText();
        const size_t calls = rig.library.Calls().size();

        // The menu still opens over the disabled list, without its power commands.
        rig.window.DeviceList()->SelectRow(1);
        // Reset is asked for although it must be disabled, so this also covers choosing a disabled
        // command.
        const PopupMenuSeen seen = RightClickRow(rig.window, 1, ID_POWER_RESET);
        QVERIFY(seen.shown);
        QCOMPARE(seen.enabledCommands,
                 QList<int>({ID_VIEW_DETAILS, ID_ADD_TAGS, ID_DELETE_DEVICE}));
        UnexpectedDialogs dialogs;
        // Calling the handlers directly passes by the disabled menu entries, the disabled box and
        // the links, so what is tested is that each handler refuses by itself during a run.
        rig.window.Commands().OnPowerOff();
        rig.window.Commands().OnGroupAction(2);
        rig.window.Commands().OnTryAgainLink();
        rig.window.Commands().OnViewDetailLink();
        QCOMPARE(dialogs.Count(), 0);
        QCOMPARE(rig.window.Power().Job(), job);
        QCOMPARE(rig.StatusText(), text);
        QCOMPARE(rig.library.Calls().size(), calls);

        rig.library.Release();
        QVERIFY(WaitForRunEnd(rig.window));
        QCOMPARE(rig.library.Addresses().back(), std::string("10.0.0.1"));
    }

    // A scan leaves the menu's power commands and the status links usable: a run starts beside
    // it, and the run controls come back only once both the run and the scan have ended.
    void powerRunStartsDuringScan_data() {
        // The menu acts on the selected row 1, which is A2. Both links act on A1, the only failure
        // of the run made beforehand, so the expected text and address follow from the starter.
        QTest::addColumn<QString>("starter");
        QTest::addColumn<bool>("scanEndsFirst");
        QTest::addColumn<QString>("firstText");
        QTest::addColumn<QString>("sentTo");
        QTest::newRow("menu, run ends first")
            << u"menu"_s << false << u"Power-switching A2."_s << u"10.0.0.2"_s;
        QTest::newRow("menu, scan ends first")
            << u"menu"_s << true << u"Power-switching A2."_s << u"10.0.0.2"_s;
        QTest::newRow("Try Again, scan ends first")
            << u"try again"_s << true << u"Powering OFF A1."_s << u"10.0.0.1"_s;
        QTest::newRow("View Detail, run ends first")
            << u"view detail"_s << false << u"Powering OFF A1."_s << u"10.0.0.1"_s;
    }

    void powerRunStartsDuringScan() {
        QFETCH(QString, starter);
        QFETCH(bool, scanEndsFirst);
        QFETCH(QString, firstText);
        QFETCH(QString, sentTo);
        ThreeDeviceRig rig;
        QVERIFY(rig.Exposed());
        // Makes A1 fail in an Off run over A1 and B1, which brings up the links and gives them A1
        // to retry.
        rig.library.Script("10.0.0.1", {0, 3});
        QVERIFY(GroupOffAndWait(rig, {0, 2}));
        rig.library.ClearCalls();
        // The new run has to be still in progress when the scan ends first, so its call is held
        // until endRun releases it.
        rig.library.Hold();

        // The scan display and its disabled controls, without a worker; the map still holds the
        // devices, as when the scan has found them again.
        rig.window.DeviceList()->SelectRow(1);
        // This alone makes the window count as scanning, which is checked further down; the
        // controls have to be disabled in a step of their own.
        rig.window.ShowScanProgress(true);
        rig.window.EnableRunControls(false);
        if (starter == u"menu"_s) {
            const PopupMenuSeen seen = RightClickRow(rig.window, 1, ID_POWER_SWITCH);
            QVERIFY(seen.shown);
            // All six commands are enabled here, unlike during a power run, where the three power
            // commands are not.
            QCOMPARE(seen.enabledCommands,
                     QList<int>({ID_POWER_SWITCH, ID_POWER_OFF, ID_POWER_RESET, ID_VIEW_DETAILS,
                                 ID_ADD_TAGS, ID_DELETE_DEVICE}));
        } else if (starter == u"try again"_s) {
            QVERIFY(ClickLink(FindControl<QLabel>(&rig.window, IDC_TRY_AGAIN_LINK)));
        } else {
            bool dialogSeen = false;
            WhenModal<CFailDeviceListDlg>([&](CFailDeviceListDlg* dialog) {
                dialogSeen = true;
                // A1 is the only device listed, so row 0 is the one to retry.
                CheckRowByKeyboard(dialog->Control<CCheckListCtrl>(IDC_FAIL_LIST), 0);
                QTest::mouseClick(dialog->Control<QPushButton>(IDC_FAIL_TRY_AGAIN), Qt::LeftButton);
            });
            QVERIFY(ClickLink(FindControl<QLabel>(&rig.window, IDC_VIEW_DETAIL_LINK)));
            QVERIFY(dialogSeen);
        }
        QVERIFY(rig.window.Power().IsRunning());
        QCOMPARE(rig.StatusText(), firstText);
        QVERIFY(rig.window.IsScanning());

        // Whichever ends first, the controls stay disabled until the other has ended too.
        auto endRun = [&rig] {
            // The release has to come before the wait; with the call still held, the run could not
            // end and the wait would fail after its time limit.
            rig.library.Release();
            return WaitForRunEnd(rig.window);
        };
        // When the scan ends first, the run is still held in the library. Otherwise the run ends
        // while the window still counts as scanning. Either way one of the two is left when the
        // controls are checked next.
        if (scanEndsFirst) {
            rig.window.ShowScanProgress(false);
        } else {
            QVERIFY(endRun());
        }
        for (QWidget* control : RunControls(rig.window)) QVERIFY(!control->isEnabled());
        if (scanEndsFirst) {
            QVERIFY(endRun());
        } else {
            rig.window.ShowScanProgress(false);
        }
        // Now neither is left, so whichever ended last has to be the one that enables the controls
        // again.
        for (QWidget* control : RunControls(rig.window)) QVERIFY(control->isEnabled());
        // One address only: the run started during the scan was sent once, to the expected device.
        QCOMPARE(rig.library.Addresses(), Addresses({sentTo.toStdString()}));
    }

    void closingDuringRunEndsItAfterTheDeviceInHand() {
        ThreeDeviceRig rig;
        QVERIFY(rig.Exposed());
        rig.library.Hold();
        for (int row = 0; row < 3; ++row) rig.window.DeviceList()->SetCheck(row, true);
        ChooseGroupAction(rig.window, 0);
        // A call is logged before it waits, so one logged call means that the worker is held
        // inside the library with the first of the three devices.
        QTRY_COMPARE(rig.library.Calls().size(), size_t{1});
        // The device in hand finishes while the window closes (the close box).
        rig.library.Release();
        rig.window.reject();
        QVERIFY(rig.window.Gate().IsClosed());
        // Checked without waiting: the run must be over by the time the closing call returns.
        QVERIFY(!rig.window.Power().IsRunning());
        QCOMPARE(rig.library.Addresses(), Addresses{"10.0.0.1"});
        QCOMPARE(rig.StatusText(), u"Powering OFF the 3 selected devices(0/3)..."_s);
    }

    // The row is still in the list, because only the map was changed. The run starts and names A1,
    // but finds no record with an address to send to, so the device counts as failed and the
    // library is not called.
    void powerCommandOnDeviceNoLongerInMapSendsNothing() {
        ThreeDeviceRig rig;
        QVERIFY(rig.Exposed());
        // As after a scan emptied the map while the list still showed the old rows.
        rig.window.Devices().With([](DeviceMap& devices) { devices.Erase(u"A1"); });
        QVERIFY(RightClickRow(rig.window, 0, ID_POWER_OFF).shown);
        QCOMPARE(rig.StatusText(), u"Powering OFF A1."_s);
        QVERIFY(WaitForRunEnd(rig.window));
        QCOMPARE(rig.StatusText(), u"Failed to power OFF A1."_s);
        QVERIFY(rig.library.Calls().empty());
        // The failed run must not bring the record back into the map.
        QVERIFY(!MapRecord(rig.window, u"A1"));
        // The row in the cache is still there and has no last activity, so nothing was written for
        // a device that the map does not hold.
        QCOMPARE(CachedRecord(u"A1")->lastActivity, std::u16string());
    }

    // Each of the three editing commands is tried on a row whose record is gone from the map. The
    // map and the cache, kept here as they are after the removal, must be the same after each step
    // that could write.
    void editingCommandsOnDeviceNoLongerInMapChangeNothing() {
        ThreeDeviceRig rig;
        QVERIFY(rig.Exposed());
        rig.window.Devices().With([](DeviceMap& devices) { devices.Erase(u"A1"); });
        const DeviceMap before = rig.window.Devices().Snapshot();
        const std::optional<DeviceInfo> cached = CachedRecord(u"A1");
        QVERIFY(cached);

        bool detailsSeen = false;
        WhenModal<CDeviceInfoDlg>([&detailsSeen](CDeviceInfoDlg* dialog) {
            detailsSeen = true;
            // Without a record the dialog shows an empty one: the "#" put before a serial with
            // nothing after it, no address and no tags. An empty agent version counts as image v1.
            QCOMPARE(dialog->Control<QLabel>(IDC_INFO_SERIAL)->text(), u"#"_s);
            QCOMPARE(dialog->Control<QLabel>(IDC_INFO_IP)->text(), QString());
            QCOMPARE(dialog->Control<QLabel>(IDC_INFO_TAGS)->text(), QString());
            QCOMPARE(dialog->Control<QLabel>(IDC_INFO_IMAGE_VERSION)->text(), u"v1"_s);
            PressKey(dialog, Qt::Key_Escape);
        });
        QVERIFY(RightClickRow(rig.window, 0, ID_VIEW_DETAILS).shown);
        QVERIFY(detailsSeen);

        bool tagsSeen = false;
        WhenModal<CAddTagsDlg>([&tagsSeen](CAddTagsDlg* dialog) {
            tagsSeen = true;
            auto* field = dialog->Control<QLineEdit>(IDC_ADD_TAGS_EDIT);
            // The list still shows "lab;" for this row, so the empty field proves that the dialog
            // takes the tags from the record and not from the list.
            QCOMPARE(field->text(), QString());
            field->setFocus();
            TypeText(field, u"new"_s);
            QTest::mouseClick(dialog->Control<QPushButton>(IDC_ADD_TAGS_SAVE), Qt::LeftButton);
        });
        QVERIFY(RightClickRow(rig.window, 0, ID_ADD_TAGS).shown);
        QVERIFY(tagsSeen);
        // Saving "new" for a missing record leaves even the text of the row as it was.
        QCOMPARE(rig.window.DeviceList()->GetItemText(0, 1), u"lab;"_s);
        QCOMPARE(rig.window.Devices().Snapshot(), before);
        QCOMPARE(CachedRecord(u"A1"), cached);

        // Delete only refills the list from the map.
        bool deleteSeen = false;
        WhenModal<CDeleteDeviceDlg>([&deleteSeen](CDeleteDeviceDlg* dialog) {
            deleteSeen = true;
            QCOMPARE(dialog->windowTitle(), u"Delete Device - A1"_s);
            QTest::mouseClick(dialog->Control<QPushButton>(IDC_DELETE_YES), Qt::LeftButton);
        });
        QVERIFY(RightClickRow(rig.window, 0, ID_DELETE_DEVICE).shown);
        QVERIFY(deleteSeen);
        // The refill drops A1 because the map no longer has it. No message appears, as nothing was
        // deleted.
        QCOMPARE(Column(*rig.window.DeviceList(), 0), QStringList({u"#A2"_s, u"#B1"_s}));
        QVERIFY(FindControl<QLabel>(&rig.window, IDC_STATUS_TEXT)->isHidden());
        QCOMPARE(rig.window.Devices().Snapshot(), before);
        // The cache keeps its row for A1, so the deletion was not carried out there either.
        QCOMPARE(CachedRecord(u"A1"), cached);
    }

    void addDevice_data() {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("addEnd");      // "add", "cancel" or "esc"
        QTest::addColumn<QString>("confirmEnd");  // empty: no confirmation expected
        QTest::addColumn<bool>("added");
        QTest::addColumn<QString>("agentVersion");
        // The agent version carries the image version: v1 is stored as an empty text and v2 as a
        // single space. "V2" in the next row shows that the case typed does not matter.
        QTest::newRow("new, v2") << u"N1"_s << u"v2"_s << u"add"_s << QString() << true << u" "_s;
        QTest::newRow("new, V2 typed")
            << u"N1"_s << u"V2"_s << u"add"_s << QString() << true << u" "_s;
        QTest::newRow("new, v1") << u"N1"_s << u"v1"_s << u"add"_s << QString() << true
                                 << QString();
        QTest::newRow("cancel button")
            << u"N1"_s << u"v2"_s << u"cancel"_s << QString() << false << QString();
        QTest::newRow("esc") << u"N1"_s << u"v2"_s << u"esc"_s << QString() << false << QString();
        // Z1 is stored before the window starts, so adding it asks for consent first. Refusing,
        // Esc and the close box must all leave the old record alone.
        QTest::newRow("update, yes")
            << u"Z1"_s << u"v1"_s << u"add"_s << u"accept"_s << true << QString();
        QTest::newRow("update, no")
            << u"Z1"_s << u"v1"_s << u"add"_s << u"refuse"_s << false << QString();
        QTest::newRow("update, esc")
            << u"Z1"_s << u"v1"_s << u"add"_s << u"esc"_s << false << QString();
        QTest::newRow("update, close box")
            << u"Z1"_s << u"v1"_s << u"add"_s << u"close"_s << false << QString();
    }

    void addDevice() {
        QFETCH(QString, serial);
        QFETCH(QString, image);
        QFETCH(QString, addEnd);
        QFETCH(QString, confirmEnd);
        QFETCH(bool, added);
        QFETCH(QString, agentVersion);
        // The old record differs from the typed one in tags, address, version and last activity,
        // so a value wrongly kept by an update would show.
        const DeviceInfo known = Complete({.sn = u"Z1",
                                           .tags = u"old;",
                                           .ip = u"10.0.0.9",
                                           .agentVersion = u"2.0.1",
                                           .lastActivity = u"2024-01-02 03:04:05"});
        StoreInCache({DeviceInfo{.sn = u"A1", .ip = u"10.0.0.1", .agentVersion = u"2.0.1"}, known});
        CommandRig rig;
        QVERIFY(rig.Exposed());
        // Links from an earlier run with failures; an added device's message hides them.
        rig.window.SetStatusLinksVisible(true);
        const DeviceMap before = rig.window.Devices().Snapshot();

        bool addSeen = false;
        WhenModal<CAddDeviceDlg>([&](CAddDeviceDlg* dialog) {
            addSeen = true;
            // Only "add" types anything. For "cancel" and "esc" the dialog is closed with
            // untouched fields, and the serial in the table is not used.
            if (addEnd == u"add"_s) {
                FillAddDevice(dialog, serial, u"10.1.0.7"_s, u"lab"_s, image);
            } else if (addEnd == u"cancel"_s) {
                QTest::mouseClick(dialog->Control<QPushButton>(IDC_ADD_DEVICE_CANCEL),
                                  Qt::LeftButton);
            } else {
                PressKey(dialog, Qt::Key_Escape);
            }
        });
        bool confirmSeen = false;
        std::optional<UnexpectedDialogs> noConfirmation;
        // The update question comes in the same dialog class as the delete question. When none is
        // expected, only that class is watched, because the Add Device dialog has to open in
        // either case. Both ways are set up before the click on Add.
        if (confirmEnd.isEmpty()) {
            noConfirmation.emplace(
                [](QDialog* dialog) { return qobject_cast<CDeleteDeviceDlg*>(dialog) != nullptr; });
        } else {
            WhenModal<CDeleteDeviceDlg>([&](CDeleteDeviceDlg* dialog) {
                confirmSeen = true;
                QCOMPARE(dialog->windowTitle(), u"Delete Device - "_s + serial);
                QCOMPARE(dialog->Control<QLabel>(IDC_DELETE_QUESTION)->text(),
                         u"Are you sure you want to update the deivce?"_s);
                EndDialogBy(dialog, confirmEnd, IDC_DELETE_YES, IDC_DELETE_NO);
            });
        }
        QTest::mouseClick(rig.window.AddButton(), Qt::LeftButton);
        QVERIFY(addSeen);
        // The question must appear exactly when the serial is already known.
        QCOMPARE(confirmSeen, !confirmEnd.isEmpty());
        if (noConfirmation) QCOMPARE(noConfirmation->Count(), 0);

        if (!added) {
            // Nothing may change without consent: neither the map nor the cache, and no message
            // may hide the links of the earlier run.
            QCOMPARE(rig.window.Devices().Snapshot(), before);
            QCOMPARE(CachedRecord(u"Z1"), std::optional<DeviceInfo>(known));
            QVERIFY(!CachedRecord(u"N1"));
            QVERIFY(FindControl<QLabel>(&rig.window, IDC_STATUS_TEXT)->isHidden());
            QVERIFY(FindControl<QLabel>(&rig.window, IDC_TRY_AGAIN_LINK)->isVisible());
            return;
        }
        // The whole record is replaced and not merged. For Z1 the old tags, address, version and
        // last activity are gone, and the typed "lab" is stored with a closing semicolon as
        // "lab;".
        const DeviceInfo expected{.sn = serial.toStdU16String(),
                                  .tags = u"lab;",
                                  .ip = u"10.1.0.7",
                                  .agentVersion = agentVersion.toStdU16String()};
        QCOMPARE(MapRecord(rig.window, expected.sn), std::optional<DeviceInfo>(expected));
        QCOMPARE(CachedRecord(expected.sn), std::optional<DeviceInfo>(expected));
        // The window started with A1 and Z1. Updating Z1 keeps the count at 2, adding N1 makes it
        // 3.
        QCOMPARE(rig.window.Devices().Snapshot().Count(), serial == u"Z1"_s ? 2u : 3u);
        const QStringList rows = Column(*rig.window.DeviceList(), 0);
        // The row is looked up rather than assumed, and indexOf gives -1 when the serial is not
        // listed, hence the check that follows.
        const int row = static_cast<int>(rows.indexOf(u"#"_s + serial));
        QVERIFY(row >= 0);
        QCOMPARE(rig.window.DeviceList()->GetItemText(row, 1), u"lab;"_s);
        QCOMPARE(rig.window.DeviceList()->GetItemText(row, 2), u"10.1.0.7"_s);
        QCOMPARE(rig.window.DeviceList()->GetItemText(row, 3), QString());
        QCOMPARE(rig.StatusText(), serial + u" has been added."_s);
        QVERIFY(FindControl<QLabel>(&rig.window, IDC_STATUS_TEXT)->isVisible());
        QVERIFY(StatusIconIs(rig.window, IDB_STATUS_SUCCESS));
        QVERIFY(FindControl<QLabel>(&rig.window, IDC_TRY_AGAIN_LINK)->isHidden());
        QVERIFY(FindControl<QLabel>(&rig.window, IDC_VIEW_DETAIL_LINK)->isHidden());
    }

    void addTags_data() {
        QTest::addColumn<QString>("how");  // "accept" is Save, "refuse" Cancel
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("tags");
        // Save writes the record even when the text was not touched, so this row expects a write
        // with the tags unchanged.
        QTest::newRow("save, unchanged") << u"accept"_s << QString() << true << u"lab;"_s;
        // Typing "rack3" behind "lab;" gives "lab;rack3", and saving adds the closing semicolon.
        QTest::newRow("save, a tag added") << u"accept"_s << u"rack3"_s << true << u"lab;rack3;"_s;
        QTest::newRow("enter, a tag added") << u"enter"_s << u"rack3"_s << true << u"lab;rack3;"_s;
        QTest::newRow("cancel") << u"refuse"_s << u"rack3"_s << false << u"lab;"_s;
        QTest::newRow("esc") << u"esc"_s << u"rack3"_s << false << u"lab;"_s;
        QTest::newRow("close box") << u"close"_s << u"rack3"_s << false << u"lab;"_s;
    }

    void addTags() {
        QFETCH(QString, how);
        QFETCH(QString, typed);
        QFETCH(bool, written);
        QFETCH(QString, tags);
        ThreeDeviceRig rig;
        QVERIFY(rig.Exposed());
        // The cache row differs from the record, so that any write of the record shows. Written
        // by the window's own writer, so that the window has no other program's change to follow.
        DeviceInfo stale = *MapRecord(rig.window, u"A1");
        stale.tags = u"stale;";
        rig.window.CacheWrites().Store(stale);
        // The stale row must be in the cache before the dialog opens, so that it is clearly the
        // older of the two writes.
        rig.window.CacheWrites().WaitIdle();

        bool seen = false;
        WhenModal<CAddTagsDlg>([&](CAddTagsDlg* dialog) {
            seen = true;
            QCOMPARE(dialog->windowTitle(), u"Add Tags"_s);
            auto* field = dialog->Control<QLineEdit>(IDC_ADD_TAGS_EDIT);
            QCOMPARE(field->text(), u"lab;"_s);
            field->setFocus();
            // Puts the cursor behind "lab;", so that the typed text is added and does not replace
            // or split it.
            QTest::keyClick(field, Qt::Key_End);
            TypeText(field, typed);
            EndDialogBy(dialog, how, IDC_ADD_TAGS_SAVE, IDC_ADD_TAGS_CANCEL);
        });
        QVERIFY(RightClickRow(rig.window, 0, ID_ADD_TAGS).shown);
        QVERIFY(seen);

        QCOMPARE(MapRecord(rig.window, u"A1")->tags, tags.toStdU16String());
        QCOMPARE(rig.window.DeviceList()->GetItemText(0, 1), tags);
        // After a save the cache equals the record in the map, so "stale;" is gone; otherwise the
        // stale row is still there. In "save, unchanged" the map looks the same as before, and the
        // change from "stale;" to "lab;" in the cache is the only sign of the write.
        DeviceInfo expectedCache = *MapRecord(rig.window, u"A1");
        if (!written) expectedCache = stale;
        QCOMPARE(CachedRecord(u"A1"), std::optional<DeviceInfo>(expectedCache));
        QVERIFY(FindControl<QLabel>(&rig.window, IDC_STATUS_TEXT)->isHidden());
    }

    void deleteDevice_data() {
        QTest::addColumn<QString>("how");  // "accept" is Yes, "refuse" No
        QTest::addColumn<bool>("deleted");
        QTest::newRow("no") << u"refuse"_s << false;
        QTest::newRow("esc") << u"esc"_s << false;
        QTest::newRow("close box") << u"close"_s << false;
        QTest::newRow("yes") << u"accept"_s << true;
        QTest::newRow("enter on yes") << u"enter"_s << true;
    }

    void deleteDevice() {
        QFETCH(QString, how);
        QFETCH(bool, deleted);
        ThreeDeviceRig rig;
        QVERIFY(rig.Exposed());
        // Brings the links up without a run, so that the test can see that a deletion hides them
        // and that a refusal does not.
        rig.window.SetStatusLinksVisible(true);

        bool seen = false;
        WhenModal<CDeleteDeviceDlg>([&](CDeleteDeviceDlg* dialog) {
            seen = true;
            QCOMPARE(dialog->windowTitle(), u"Delete Device - A2"_s);
            QCOMPARE(dialog->Control<QLabel>(IDC_DELETE_QUESTION)->text(),
                     u"Are you sure you want to delete the deivces?"_s);
            // Yes has the focus when the dialog opens, which is why "enter on yes" counts as
            // consent.
            QCOMPARE(dialog->focusWidget(), dialog->Control<QWidget>(IDC_DELETE_YES));
            EndDialogBy(dialog, how, IDC_DELETE_YES, IDC_DELETE_NO);
        });
        QVERIFY(RightClickRow(rig.window, 1, ID_DELETE_DEVICE).shown);
        QVERIFY(seen);

        const QStringList rows = Column(*rig.window.DeviceList(), 0);
        // After a refusal the list, the map and the cache still have A2, and the status area is as
        // it was.
        if (!deleted) {
            QCOMPARE(rows, QStringList({u"#A1"_s, u"#A2"_s, u"#B1"_s}));
            QVERIFY(MapRecord(rig.window, u"A2"));
            QVERIFY(CachedRecord(u"A2"));
            QVERIFY(FindControl<QLabel>(&rig.window, IDC_STATUS_TEXT)->isHidden());
            QVERIFY(FindControl<QLabel>(&rig.window, IDC_TRY_AGAIN_LINK)->isVisible());
            return;
        }
        QCOMPARE(rows, QStringList({u"#A1"_s, u"#B1"_s}));
        QCOMPARE(FindControl<QLabel>(&rig.window, IDC_TOTAL_LABEL)->text(), u"Total 2 Devices"_s);
        QVERIFY(!MapRecord(rig.window, u"A2"));
        QVERIFY(!CachedRecord(u"A2"));
        // A1 is checked too, so that wiping the whole cache would not pass as deleting one device.
        QVERIFY(CachedRecord(u"A1"));
        QCOMPARE(rig.StatusText(), u"A2 has been deleted."_s);
        QVERIFY(FindControl<QLabel>(&rig.window, IDC_STATUS_TEXT)->isVisible());
        QVERIFY(StatusIconIs(rig.window, IDB_STATUS_SUCCESS));
        QVERIFY(FindControl<QLabel>(&rig.window, IDC_TRY_AGAIN_LINK)->isHidden());
        QVERIFY(FindControl<QLabel>(&rig.window, IDC_VIEW_DETAIL_LINK)->isHidden());
    }

    void deletingTheLastDeviceLeavesAnEmptyList() {
        StoreInCache({DeviceInfo{.sn = u"A1", .ip = u"10.0.0.1", .agentVersion = u"2.0.1"}});
        CommandRig rig;
        QVERIFY(rig.Exposed());
        rig.window.DeviceList()->SetCheck(0, true);
        // With a single row, checking it checks all rows, so the header box is checked as well.
        QVERIFY(rig.window.DeviceList()->GetHeaderCheck());
        bool seen = false;
        WhenModal<CDeleteDeviceDlg>([&seen](CDeleteDeviceDlg* dialog) {
            seen = true;
            QTest::mouseClick(dialog->Control<QPushButton>(IDC_DELETE_YES), Qt::LeftButton);
        });
        QVERIFY(RightClickRow(rig.window, 0, ID_DELETE_DEVICE).shown);
        QVERIFY(seen);
        QCOMPARE(rig.window.DeviceList()->GetItemCount(), 0);
        // The header must lose its check with the last row; an empty list does not count as one
        // with all rows checked.
        QVERIFY(!rig.window.DeviceList()->GetHeaderCheck());
        QCOMPARE(FindControl<QLabel>(&rig.window, IDC_TOTAL_LABEL)->text(), u"Total 0 Devices"_s);
        QCOMPARE(rig.StatusText(), u"A1 has been deleted."_s);
    }

    // Shows that the stored agent version is turned back into the image version typed: an empty
    // text reads as v1, a single space as v2.
    void viewDetailsOfDeviceAddedByHand_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("agentVersion");
        QTest::newRow("v1") << u"v1"_s << QString();
        QTest::newRow("v2") << u"v2"_s << u" "_s;
    }

    void viewDetailsOfDeviceAddedByHand() {
        QFETCH(QString, image);
        QFETCH(QString, agentVersion);
        StoreInCache({DeviceInfo{.sn = u"A1", .ip = u"10.0.0.1", .agentVersion = u"2.0.1"}});
        CommandRig rig;
        QVERIFY(rig.Exposed());
        bool added = false;
        WhenModal<CAddDeviceDlg>([&](CAddDeviceDlg* dialog) {
            added = true;
            // The second tag is typed without a closing semicolon, and the details below expect
            // "lab;rack3;".
            FillAddDevice(dialog, u"H1"_s, u"10.1.0.8"_s, u"lab;rack3"_s, image);
        });
        QTest::mouseClick(rig.window.AddButton(), Qt::LeftButton);
        QVERIFY(added);
        // H1 is listed after A1, so row 1 is the one to open.
        QCOMPARE(Column(*rig.window.DeviceList(), 0), QStringList({u"#A1"_s, u"#H1"_s}));
        const DeviceMap before = rig.window.Devices().Snapshot();

        bool seen = false;
        WhenModal<CDeviceInfoDlg>([&](CDeviceInfoDlg* dialog) {
            seen = true;
            auto text = [dialog](int id) { return dialog->Control<QLabel>(id)->text(); };
            QCOMPARE(dialog->windowTitle(), u"Device Information"_s);
            QCOMPARE(text(IDC_INFO_SERIAL), u"#H1"_s);
            QCOMPARE(text(IDC_INFO_IP), u"10.1.0.8"_s);
            QCOMPARE(text(IDC_INFO_TAGS), u"lab;rack3;"_s);
            // The Add Device dialog was given no manufacturer or model, so both fields stay empty.
            QCOMPARE(text(IDC_INFO_MANUFACTURER), QString());
            QCOMPARE(text(IDC_INFO_MODEL), QString());
            QCOMPARE(text(IDC_INFO_AGENT_VERSION), agentVersion);
            QCOMPARE(text(IDC_INFO_IMAGE_VERSION), image);
            PressKey(dialog, Qt::Key_Return);
        });
        QVERIFY(RightClickRow(rig.window, 1, ID_VIEW_DETAILS).shown);
        QVERIFY(seen);
        // Looking at the details and closing them with Enter must not change a record.
        QCOMPARE(rig.window.Devices().Snapshot(), before);
    }

    // A serial number that itself holds "#" is listed as "#" + serial and found again whole.
    void serialWithHashIsShownAndDeletedWhole_data() {
        // "AB#CD" is listed as "#AB#CD", "#" as "##" and "##X" as "###X". Getting the serial back
        // means taking off exactly one leading "#"; cutting at a later one or taking off all of
        // them would name another device or none.
        QTest::addColumn<QString>("serial");
        QTest::newRow("inside") << u"AB#CD"_s;
        QTest::newRow("only a hash") << u"#"_s;
        QTest::newRow("leading hashes") << u"##X"_s;
    }

    void serialWithHashIsShownAndDeletedWhole() {
        QFETCH(QString, serial);
        const std::u16string sn = serial.toStdU16String();
        StoreInCache({DeviceInfo{.sn = u"A1", .ip = u"10.0.0.1", .agentVersion = u"2.0.1"}});
        CommandRig rig;
        QVERIFY(rig.Exposed());
        bool added = false;
        WhenModal<CAddDeviceDlg>([&](CAddDeviceDlg* dialog) {
            added = true;
            FillAddDevice(dialog, serial, u"10.1.0.8"_s, u"lab"_s, u"v2"_s);
        });
        QTest::mouseClick(rig.window.AddButton(), Qt::LeftButton);
        QVERIFY(added);
        // Map and cache must both hold the device under the full serial before the list is tried.
        QVERIFY(MapRecord(rig.window, sn));
        QVERIFY(CachedRecord(sn));
        const int row =
            static_cast<int>(Column(*rig.window.DeviceList(), 0).indexOf(u"#"_s + serial));
        // The same row serves for the details and the deletion, since viewing the details leaves
        // the list as it is.
        QVERIFY(row >= 0);

        bool seen = false;
        WhenModal<CDeviceInfoDlg>([&](CDeviceInfoDlg* dialog) {
            seen = true;
            // The dialog puts its own "#" before the serial, so "#" is shown as "##".
            QCOMPARE(dialog->Control<QLabel>(IDC_INFO_SERIAL)->text(), u"#"_s + serial);
            QCOMPARE(dialog->Control<QLabel>(IDC_INFO_IP)->text(), u"10.1.0.8"_s);
            PressKey(dialog, Qt::Key_Return);
        });
        QVERIFY(RightClickRow(rig.window, row, ID_VIEW_DETAILS).shown);
        QVERIFY(seen);

        bool deleteSeen = false;
        WhenModal<CDeleteDeviceDlg>([&](CDeleteDeviceDlg* dialog) {
            deleteSeen = true;
            // The title gives the serial without the added "#", so the list text has been turned
            // back correctly before the delete.
            QCOMPARE(dialog->windowTitle(), u"Delete Device - "_s + serial);
            QTest::mouseClick(dialog->Control<QPushButton>(IDC_DELETE_YES), Qt::LeftButton);
        });
        QVERIFY(RightClickRow(rig.window, row, ID_DELETE_DEVICE).shown);
        QVERIFY(deleteSeen);
        QCOMPARE(Column(*rig.window.DeviceList(), 0), QStringList({u"#A1"_s}));
        QVERIFY(!MapRecord(rig.window, sn));
        QVERIFY(!CachedRecord(sn));
        // Only the chosen device may go; A1 has to stay in the cache.
        QVERIFY(CachedRecord(u"A1"));
        QCOMPARE(rig.StatusText(), serial + u" has been deleted."_s);
    }

    // The group action names the checked devices by their serial numbers as stored.
    void groupActionReachesDeviceWhoseSerialHoldsHash() {
        // A serial cut at its "#" would not match a record, and no call would reach 10.0.0.1.
        StoreInCache({DeviceInfo{.sn = u"A#1", .ip = u"10.0.0.1", .agentVersion = u"2.0.1"},
                      DeviceInfo{.sn = u"B1", .ip = u"10.0.0.2", .agentVersion = u"2.0.1"}});
        CommandRig rig;
        QVERIFY(rig.Exposed());
        QVERIFY(GroupOffAndWait(rig, {0}));
        QCOMPARE(rig.library.Addresses(), Addresses{"10.0.0.1"});
    }
};

}  // namespace zelvar::test

// Supplies main(), which creates the application and runs the slots. The class is declared in a
// source file, so its moc output has to be included below; without it the meta-object code of the
// class would be missing when linking.
QTEST_MAIN(zelvar::test::DeviceCommandsTest)
#include "device_commands_test.moc"
