/*
 * Drives the main window through its controls, its cache file and its scan display, without a real
 * scan. A typical test stores devices in cache.db, lets Started() build the window and run its
 * start-up, then works the controls and compares list, labels, places and focus. The order
 * matters, because start-up is what loads the stored devices. Other programs are played by a
 * second DeviceCache or a LockingProcess on the same file. The scan display is stepped by hand or
 * ended from a second thread.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/CKavelUtilityDlg.h"
#include "app/ScanDisplay.h"
#include "app/StatusLine.h"
#include "app/WindowDiscoveryHost.h"
#include "devices/DeviceCache.h"
#include "devices/DeviceMap.h"
#include "res/DialogTemplate.h"
#include "res/ResourceIds.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/LockingProcess.h"
#include "tests/support/WorkFolderTest.h"
#include "ui/widgets/CCheckHeadCtrl.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/CSymbolEdit.h"
#include "ui/widgets/ControlIds.h"
#include "ui/widgets/DialogUnits.h"
#include "ui/widgets/PictureButton.h"
#include "ui/widgets/PngImage.h"

using namespace zelvar;
using zelvar::test::StoreInCache;
using namespace Qt::StringLiterals;

namespace {

// Answers every modal message box that opens while it lives with OK, remembering what it saw.
class MessageBoxAnswerer {
public:
    // A modal box runs its own event loop inside the call that opened it, so the test cannot go on
    // to answer it. The timer fires in that inner loop, every 10 milliseconds. With the timer as
    // context object the connection ends with it, so the captured pointer is not used after this
    // object is gone.
    MessageBoxAnswerer() {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            // The cast gives null both when no modal widget is open and when it is some other
            // dialog; such a dialog is neither counted nor closed.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            ++m_count;
            m_text = box->text();
            m_icon = box->icon();
            m_buttons = box->standardButtons();
            // A box without an OK button is rejected instead, so that it cannot block the test.
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
        });
        m_timer.start(10);
    }
    int Count() const { return m_count; }
    const QString& Text() const { return m_text; }
    QMessageBox::Icon Icon() const { return m_icon; }
    QMessageBox::StandardButtons Buttons() const { return m_buttons; }

private:
    QTimer m_timer;
    int m_count = 0;
    QString m_text;
    QMessageBox::Icon m_icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons m_buttons;
};

// One text for each row the list holds at the moment, from top to bottom, so a single comparison
// checks the filter, the order and the number of rows.
QStringList Column(const CCheckListCtrl& list, int column) {
    QStringList texts;
    for (int row = 0; row < list.GetItemCount(); ++row) texts.append(list.GetItemText(row, column));
    return texts;
}

// Two QImages of different formats are never equal, even with the same picture, so both sides of a
// comparison are brought to this format.
QImage StatusPicture(const CKavelUtilityDlg& window) {
    return FindControl<QLabel>(&window, IDC_STATUS_ICON)
        ->pixmap()
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

int CheckedRows(const CCheckListCtrl& list) {
    int checked = 0;
    for (int row = 0; row < list.GetItemCount(); ++row) checked += list.GetCheck(row) ? 1 : 0;
    return checked;
}

}  // namespace

// QTest calls init() and cleanup() around every slot and every data row, so each starts with new
// folders and builds its own window; no row depends on what an earlier one stored.
class MainWindowTest : public zelvar::test::WorkFolderTest {
    Q_OBJECT

private:
    // Runs the start-up by hand, which loads the cache: whatever a test wants in the list has to
    // be stored before this call. The window comes back minimised, so tests that need it exposed
    // or focused call showNormal() first.
    static std::unique_ptr<CKavelUtilityDlg> Started() {
        auto window = std::make_unique<CKavelUtilityDlg>();
        window->OnInitDialog();
        return window;
    }

private Q_SLOTS:
    // A ZELVAR_DEBUG inherited from the calling shell would open a message box at start-up and
    // raise the answer limit from 10 to 999, so it is cleared before each test.
    void init() {
        qunsetenv("ZELVAR_DEBUG");
        QVERIFY(MakeFolders());
    }
    // Runs after a failed test as well. The window, a local of the test slot, is already destroyed
    // by then, so the folders are not removed under it.
    void cleanup() { RemoveFolders(); }

    // Most checks ask isHidden(), which reads the widget's own state. isVisible() would also be
    // false merely because the window around it is not shown.
    void startUpState() {
        MessageBoxAnswerer boxes;
        auto window = Started();
        QCOMPARE(boxes.Count(), 0);
        QCOMPARE(window->windowTitle(), u"Zelvar Utility Tool - v1.01.1001"_s);
        QVERIFY(window->windowState() & Qt::WindowMinimized);
        QCOMPARE(window->size(), QSize(836, 638));
        QCOMPARE(window->AnswerLimit(), 10);
        // Status area hidden, the list moved up over it and 60 pixels taller.
        QVERIFY(FindControl<QLabel>(&*window, IDC_STATUS_ICON)->isHidden());
        QVERIFY(FindControl<QLabel>(&*window, IDC_STATUS_TEXT)->isHidden());
        QVERIFY(FindControl<PictureButton>(&*window, IDC_STATUS_CLOSE)->isHidden());
        QVERIFY(FindControl<QLabel>(&*window, IDC_VIEW_DETAIL_LINK)->isHidden());
        QVERIFY(FindControl<QLabel>(&*window, IDC_TRY_AGAIN_LINK)->isHidden());
        // ListSize() keeps the size for a shown status area. With the area hidden the list gains
        // its 60 pixels: the top goes from 125 to 65 and the height from 472 to 532, so the bottom
        // edge stays at 597.
        QCOMPARE(window->Status().ListSize(), QSize(808, 472));
        QCOMPARE(window->DeviceList()->geometry(), QRect(14, 65, 808, 532));
        // Idle bottom bar.
        QVERIFY(FindControl<QProgressBar>(&*window, IDC_SCAN_PROGRESS)->isHidden());
        QVERIFY(FindControl<QLabel>(&*window, IDC_SCAN_PROGRESS_LABEL)->isHidden());
        QVERIFY(!FindControl<QLabel>(&*window, IDC_TOTAL_LABEL)->isHidden());
        QCOMPARE(FindControl<QLabel>(&*window, IDC_TOTAL_LABEL)->text(), u"Total 0 Devices"_s);
        // The name is relative, so the file is looked for in the current folder. Start-up creates
        // it even when there is nothing to load.
        QVERIFY(QFile::exists(u"cache.db"_s));
        // Controls set up.
        QCOMPARE(FindControl<PictureButton>(&*window, IDC_SCAN_DEVICE)->text(), u"Scan Device"_s);
        QCOMPARE(window->AddButton()->text(), u"Add Device"_s);
        QVERIFY(FindControl<PictureButton>(&*window, IDC_SCAN_DEVICE)->HasPicture());
        QVERIFY(window->AddButton()->HasPicture());
        QVERIFY(FindControl<PictureButton>(&*window, IDC_STATUS_CLOSE)->HasPicture());
        QVERIFY(!FindControl<PictureButton>(&*window, IDC_SCAN_DEVICE)->IsFlatStyle());
        QVERIFY(FindControl<PictureButton>(&*window, IDC_STATUS_CLOSE)->IsFlatStyle());
        QVERIFY(FindControl<PictureButton>(&*window, IDC_STATUS_CLOSE)->isEnabled());
        QVERIFY(!FindControl<QLabel>(&*window, IDC_STATUS_ICON)->pixmap().isNull());
        QComboBox* actions = window->GroupActionBox();
        QCOMPARE(actions->count(), 3);
        QCOMPARE(actions->itemText(0), u"Power Off"_s);
        QCOMPARE(actions->itemText(1), u"Power Reset"_s);
        QCOMPARE(actions->itemText(2), u"Power Switch"_s);
        // No action is chosen at first; with index -1 the edit line is empty and its placeholder
        // can show.
        QCOMPARE(actions->currentIndex(), -1);
        QCOMPARE(actions->lineEdit()->placeholderText(), u"Group Action"_s);
        QCOMPARE(FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->PromptText(),
                 u"Search device serial number"_s);
        QCOMPARE(FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->PromptColour(),
                 QColor(127, 127, 127));
        QVERIFY(FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->PromptFont().italic());
        QVERIFY(FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->HasSymbol());
        CCheckListCtrl* list = window->DeviceList();
        QCOMPARE(list->GetItemCount(), 0);
        QVERIFY(!list->GetHeaderCheck());
        const QStringList headings{u"Serial Number"_s, u"Tags"_s, u"IP"_s, u"Last Activity Time"_s};
        // The columns add up to 800 pixels, 8 less than the width of the list.
        const QList<int> widths{280, 280, 110, 130};
        QCOMPARE(list->Model()->columnCount(), 4);
        for (int column = 0; column < 4; ++column) {
            QCOMPARE(list->Model()->headerData(column, Qt::Horizontal).toString(),
                     headings[column]);
            QCOMPARE(list->HeadCtrl()->sectionSize(column), widths[column]);
        }
        QVERIFY(FindControl<QLabel>(&*window, IDC_VIEW_DETAIL_LINK)
                    ->text()
                    .contains(u">View Detail</a>"_s));
        QVERIFY(FindControl<QLabel>(&*window, IDC_TRY_AGAIN_LINK)
                    ->text()
                    .contains(u">Try Again</a>"_s));
    }

    // The window is built but OnInitDialog() is not called. Start-up moves the list up over the
    // status area, after which its geometry would no longer match the template.
    void everyTemplateControlByIdAtItsPlace() {
        auto window = std::make_unique<CKavelUtilityDlg>();
        for (const ControlTemplate& control : MainWindowTemplate().controls) {
            // Controls with a negative id are not looked up. The combo box is left out of the
            // comparison of whole rectangles; below, only its position is checked.
            if (control.id < 0 || control.kind == ControlKind::ComboBox) continue;
            QWidget* widget = FindControl(window.get(), control.id);
            QVERIFY2(widget, qPrintable(QString::number(control.id)));
            QCOMPARE(widget->geometry(), ControlRect(control));
        }
        // Both sides of the loop's comparison go through the template, so a wrong conversion could
        // agree with itself. These fixed numbers pin one rectangle down.
        QCOMPARE(ControlRect(*FindTemplateControl(MainWindowTemplate(), IDC_DEVICE_LIST)),
                 QRect(14, 125, 808, 472));
        QCOMPARE(FindControl(window.get(), IDC_GROUP_ACTION)->pos(), QPoint(276, 26));
        QCOMPARE(window->findChildren<QGroupBox*>().size(), 3);
        // Readable names beside the ids.
        QCOMPARE(window->findChild<QWidget*>(u"scanButton"_s),
                 FindControl(window.get(), IDC_SCAN_DEVICE));
        QCOMPARE(window->findChild<QWidget*>(u"deviceList"_s),
                 FindControl(window.get(), IDC_DEVICE_LIST));
        QCOMPARE(window->findChild<QWidget*>(u"tryAgainLink"_s),
                 FindControl(window.get(), IDC_TRY_AGAIN_LINK));
    }

    // Only the single character 1 switches debug mode on. Reading the value as a number would let
    // "01" or "1 " through, and comparing just its beginning would accept the 300 characters.
    void debugSwitch_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("debug");
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("2") << QByteArray("2") << false;
        QTest::newRow("01") << QByteArray("01") << false;
        QTest::newRow("1 and a blank") << QByteArray("1 ") << false;
        QTest::newRow("yes") << QByteArray("yes") << false;
        QTest::newRow("300 characters") << QByteArray(300, '1') << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void debugSwitch() {
        QFETCH(QByteArray, value);
        QFETCH(bool, debug);
        qputenv("ZELVAR_DEBUG", value);
        // Has to exist before the window starts: in debug mode the box opens during start-up, and
        // with nobody to answer it the call would not return.
        MessageBoxAnswerer boxes;
        auto window = Started();
        // Cleared before the checks, because a failing QCOMPARE leaves the slot at once and would
        // skip anything placed after it.
        qunsetenv("ZELVAR_DEBUG");
        QCOMPARE(boxes.Count(), debug ? 1 : 0);
        QCOMPARE(window->AnswerLimit(), debug ? 999 : 10);
        if (debug) {
            QCOMPARE(boxes.Text(), u"Debug mode is enabled. Please disable it in production!"_s);
            QCOMPARE(boxes.Icon(), QMessageBox::NoIcon);
            QCOMPARE(boxes.Buttons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        }
        // The start-up goes on to its end either way.
        QCOMPARE(window->windowTitle(), u"Zelvar Utility Tool - v1.01.1001"_s);
    }

    // The devices are stored out of order on purpose; the list has to show them sorted by serial.
    void cacheLoadFillsListInKeyOrder() {
        StoreInCache({DeviceInfo{.sn = u"B2",
                                 .tags = u"lab;",
                                 .ip = u"10.0.0.2",
                                 .lastActivity = u"2023-05-17 14:03:59"},
                      DeviceInfo{.sn = u"A9"}, DeviceInfo{.sn = u"a1"},
                      DeviceInfo{.sn = u"A10", .ip = u"10.0.0.10"}, DeviceInfo{.sn = u"A1"}});
        auto window = Started();
        CCheckListCtrl* list = window->DeviceList();
        // Serials are ordered character by character, not by number: A10 comes before A9 because 1
        // sorts before 9, and a1 comes last because lower case letters follow all capitals.
        QCOMPARE(Column(*list, 0),
                 QStringList({u"#A1"_s, u"#A10"_s, u"#A9"_s, u"#B2"_s, u"#a1"_s}));
        QCOMPARE(list->GetItemText(3, 1), u"lab;"_s);
        QCOMPARE(list->GetItemText(3, 2), u"10.0.0.2"_s);
        QCOMPARE(list->GetItemText(3, 3), u"2023-05-17 14:03:59"_s);
        QCOMPARE(list->GetItemText(1, 2), u"10.0.0.10"_s);
        QCOMPARE(CheckedRows(*list), 0);
        QCOMPARE(FindControl<QLabel>(&*window, IDC_TOTAL_LABEL)->text(), u"Total 5 Devices"_s);
        QCOMPARE(window->Devices().Snapshot().Count(), 5u);
    }

    void refillUnchecksRowsAndHeader() {
        StoreInCache({DeviceInfo{.sn = u"A1"}, DeviceInfo{.sn = u"A2"}});
        auto window = Started();
        CCheckListCtrl* list = window->DeviceList();
        // Checking the rows one by one is enough to set the box in the header: it turns on once
        // every row is checked.
        list->SetCheck(0, true);
        list->SetCheck(1, true);
        QVERIFY(list->GetHeaderCheck());
        list->SelectRow(1);
        window->RefillDeviceList();
        QCOMPARE(list->GetItemCount(), 2);
        QCOMPARE(CheckedRows(*list), 0);
        QVERIFY(!list->GetHeaderCheck());
        // A refill drops the selection along with the marks; -1 means that no row is selected.
        QCOMPARE(list->GetSelectedRow(), -1);
        // No device matches: no rows, unchecked box, total 0.
        list->SetHeaderCheck(true);
        // The header was checked by hand just before, so this shows that an emptied list resets
        // it. Having no unchecked row does not count as having all rows checked.
        FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->setText(u"none"_s);
        QCOMPARE(list->GetItemCount(), 0);
        QVERIFY(!list->GetHeaderCheck());
        QCOMPARE(FindControl<QLabel>(&*window, IDC_TOTAL_LABEL)->text(), u"Total 0 Devices"_s);
    }

    // Expected rows stand in list order, capitals before lower case. A text matches when it occurs
    // anywhere in the serial or in the tags, with case respected.
    void search_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rows");
        const QStringList all{u"#A1"_s, u"#B2"_s, u"#X10"_s, u"#x2"_s};
        QTest::newRow("empty: everything") << QString() << all;
        // B2 is found through its tag rack10 and X10 through its serial.
        QTest::newRow("serial or tags") << u"10"_s << QStringList({u"#B2"_s, u"#X10"_s});
        QTest::newRow("case-sensitive") << u"x10"_s << QStringList();
        QTest::newRow("lower case serial") << u"x"_s << QStringList({u"#x2"_s});
        QTest::newRow("tags only") << u"rack"_s << QStringList({u"#B2"_s, u"#x2"_s});
        // x2 holds the 2 in its serial and in its tag rack2, and must still give one row.
        QTest::newRow("matches both ways once") << u"2"_s << QStringList({u"#B2"_s, u"#x2"_s});
        QTest::newRow("no match") << u"zzz"_s << QStringList();
        // The list puts the hash in front of the serial for display only, so "#A" finds nothing
        // although a row reads #A1.
        QTest::newRow("hash is not part of the serial") << u"#A"_s << QStringList();
    }
    void search() {
        QFETCH(QString, text);
        QFETCH(QStringList, rows);
        // Every address holds "10": a search that looked at addresses would find every row.
        StoreInCache({DeviceInfo{.sn = u"A1", .tags = u"lab;", .ip = u"10.0.0.1"},
                      DeviceInfo{.sn = u"B2", .tags = u"rack10;", .ip = u"10.0.0.1"},
                      DeviceInfo{.sn = u"X10", .ip = u"10.0.0.1"},
                      DeviceInfo{.sn = u"x2", .tags = u"rack2;", .ip = u"10.0.0.1"}});
        auto window = Started();
        CCheckListCtrl* list = window->DeviceList();
        // No device holds this character, so the list is empty before the real text is set, and
        // the rows checked below cannot be left over from start-up. For the empty text it matters
        // most: a line edit reports no change when it gets the text it already has, so no search
        // would run.
        FindControl<CSymbolEdit>(&*window, IDC_SEARCH)
            ->setText(u"~"_s);  // so that every row's text is a change
        FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->setText(text);
        QCOMPARE(Column(*list, 0), rows);
        // The total counts the rows shown, not the devices in the cache: for "10" it reads 2
        // although four are stored.
        QCOMPARE(FindControl<QLabel>(&*window, IDC_TOTAL_LABEL)->text(),
                 u"Total %1 Devices"_s.arg(rows.size()));
        QVERIFY(!list->GetHeaderCheck());
        // Another refill shows every device while the box keeps its text.
        window->RefillDeviceList();
        QCOMPARE(list->GetItemCount(), 4);
        QCOMPARE(FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->text(), text);
    }

    void changingSearchTextRemovesCheckMarks() {
        StoreInCache({DeviceInfo{.sn = u"A1"}, DeviceInfo{.sn = u"A2"}, DeviceInfo{.sn = u"B1"}});
        auto window = Started();
        CCheckListCtrl* list = window->DeviceList();
        list->SetCheck(0, true);
        list->SetCheck(2, true);
        // A1 keeps its place in the list and loses its mark all the same; B1, also marked, is
        // hidden.
        FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->setText(u"A"_s);
        QCOMPARE(Column(*list, 0), QStringList({u"#A1"_s, u"#A2"_s}));
        QCOMPARE(CheckedRows(*list), 0);
        list->SetCheck(0, true);
        list->SetCheck(1, true);
        QVERIFY(list->GetHeaderCheck());
        // Both shown rows were checked, which set the header box while B1 was hidden. A2 is the
        // only row left now, and neither it nor the header may stay checked.
        FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->setText(u"A2"_s);
        QCOMPARE(CheckedRows(*list), 0);
        QVERIFY(!list->GetHeaderCheck());
    }

    // Texts one after the other, as typing and deleting give them: the rows are always those a
    // search of every device finds, also when a row hidden by the last text got new tags since.
    void searchTextsInTurnFindWhatAFreshSearchFinds() {
        StoreInCache({DeviceInfo{.sn = u"A1", .tags = u"lab;"},
                      DeviceInfo{.sn = u"B2", .tags = u"rack10;"}, DeviceInfo{.sn = u"X10"},
                      DeviceInfo{.sn = u"x2", .tags = u"rack2;"},
                      DeviceInfo{.sn = u"rack9", .tags = u"site1;"},
                      DeviceInfo{.sn = u"C3", .tags = u"ra;"}});
        // The test's own picture of serials and tags. The map sorts by serial in the same order as
        // the list, so results can be compared directly. Each SetDeviceCell() below has to be
        // matched by a change here.
        std::map<std::u16string, std::u16string> tags{{u"A1", u"lab;"},      {u"B2", u"rack10;"},
                                                      {u"X10", u""},         {u"x2", u"rack2;"},
                                                      {u"rack9", u"site1;"}, {u"C3", u"ra;"}};
        auto window = Started();
        CCheckListCtrl* list = window->DeviceList();
        CSymbolEdit* search = FindControl<CSymbolEdit>(&*window, IDC_SEARCH);
        // Asks MatchesSearch() about every device anew, with no memory of the text before. The
        // window may take shortcuts between texts, but has to reach the same rows. A mistake in
        // the matching rule itself would show in search(), not here, since this uses that rule
        // too.
        const auto found = [&tags](const QString& text) {
            QStringList rows;
            for (const auto& [sn, tag] : tags) {
                if (MatchesSearch(sn, tag, text.toStdU16String()))
                    rows.append(u"#"_s + QString::fromStdU16String(sn));
            }
            return rows;
        };
        // The texts grow, shrink at the end, lose their first letter, become empty and change
        // case. From "ra" to "rac" C3 drops out, since its tag is just "ra;". From "10" to "1"
        // would be a widening, as is "rack10" to "rack1", where hidden rows have to be considered
        // again.
        for (const QString& text :
             {u"r"_s, u"ra"_s, u"rac"_s, u"rack"_s, u"rack1"_s, u"rack10"_s, u"rack1"_s, u"ack1"_s,
              QString(), u"1"_s, u"10"_s, u"10;"_s, u"0;"_s, u"x"_s, u"x1"_s, u"X1"_s}) {
            search->setText(text);
            QCOMPARE(Column(*list, 0), found(text));
        }

        search->setText(u"ra"_s);
        tags[u"A1"] = u"rack3;";
        // A1 is hidden under "ra" because its tag was "lab;". It gets a matching tag while hidden,
        // so a search for "rac" that looked only at the rows already shown would miss it.
        window->SetDeviceCell(u"A1", CKavelUtilityDlg::kTagsColumn, u"rack3;"_s);
        search->setText(u"rac"_s);
        QCOMPARE(Column(*list, 0), found(u"rac"_s));
        // Said outright as well, so that a slip in the test's own tag map cannot hide a missing
        // row.
        QVERIFY(Column(*list, 0).contains(u"#A1"_s));
        // A shown row that loses the text goes with the next, longer one.
        tags[u"B2"] = u"lab;";
        window->SetDeviceCell(u"B2", CKavelUtilityDlg::kTagsColumn, u"lab;"_s);
        search->setText(u"rack"_s);
        QCOMPARE(Column(*list, 0), found(u"rack"_s));
        // A refill shows every device; the next keystroke searches them all again.
        window->RefillDeviceList();
        // The refill showed all six devices while the box still held "rack". The new text has to
        // be searched among them and leaves the one device that has it in its serial.
        search->setText(u"rack9"_s);
        QCOMPARE(Column(*list, 0), QStringList({u"#rack9"_s}));
    }

    void typingRefiltersEveryKeystroke() {
        StoreInCache({DeviceInfo{.sn = u"ab1"}, DeviceInfo{.sn = u"ac1"}, DeviceInfo{.sn = u"b1"}});
        auto window = Started();
        window->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Two keys must give two changes. The rows are compared straight after each key, without
        // waiting, so the list has to be filtered within the key press and not after a pause in
        // typing.
        QSignalSpy changes(FindControl<CSymbolEdit>(&*window, IDC_SEARCH), &QLineEdit::textChanged);
        FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->setFocus();
        QTest::keyClick(FindControl<CSymbolEdit>(&*window, IDC_SEARCH), Qt::Key_A);
        QCOMPARE(window->DeviceList()->GetItemCount(), 2);
        QTest::keyClick(FindControl<CSymbolEdit>(&*window, IDC_SEARCH), Qt::Key_B);
        QCOMPARE(Column(*window->DeviceList(), 0), QStringList({u"#ab1"_s}));
        QCOMPARE(changes.count(), 2);
        FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->clear();
        QCOMPARE(window->DeviceList()->GetItemCount(), 3);
    }

    // Another program deletes, adds and tags devices while the window is idle: the list follows
    // the file, with the search text and the check marks of the rows that are still there.
    void followsWhatAnotherProgramChanged() {
        StoreInCache({DeviceInfo{.sn = u"A1"}, DeviceInfo{.sn = u"A2"}, DeviceInfo{.sn = u"B1"}});
        auto window = Started();
        CCheckListCtrl* list = window->DeviceList();
        FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->setText(u"A"_s);
        list->SetCheck(0, true);
        list->SetCheck(1, true);
        list->SelectRow(1);
        QCOMPARE(window->GetSelectedSerial(), u"A2");

        // A second DeviceCache on the same file plays the other program: the window learns of its
        // writes only through the file.
        const DeviceCache other;
        QVERIFY(other.Remove(u"A1"));
        QVERIFY(other.Store(DeviceInfo{.sn = u"A3"}));
        QVERIFY(other.StoreTags(u"A2", u"rack;"));
        // The window notices the file's change in its own time, so this waits for it. A3 appears
        // because it matches the text in the box; B1 still does not.
        QTRY_COMPARE(Column(*list, 0), QStringList({u"#A2"_s, u"#A3"_s}));
        QCOMPARE(Column(*list, 1), QStringList({u"rack;"_s, QString()}));
        QCOMPARE(FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->text(), u"A"_s);
        // The mark belongs to the device, not to the row number: A2 was in the second row and is
        // now in the first. The new A3 starts unmarked, although the row it takes was marked
        // before.
        QVERIFY(list->GetCheck(0));
        QVERIFY(!list->GetCheck(1));
        QCOMPARE(FindControl<QLabel>(&*window, IDC_TOTAL_LABEL)->text(), u"Total 2 Devices"_s);
        // The selection stays on its device, now in the first row.
        QCOMPARE(window->GetSelectedSerial(), u"A2");
    }

    // A start-up that could not read the cache says why and reads it again until it can;
    // meanwhile Scan Device and Add Device, which would write from the empty copy, wait.
    void aFailedStartUpReadIsShownAndTriedAgain_data() {
        // The reason is only a part of the status text, enough to tell the two failures apart. The
        // first goes away when the other process lets go, the second when the table is put back.
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("reason");
        QTest::newRow("another program holds the file") << true << u"busy"_s;
        QTest::newRow("DEVICEINFO is not a table") << false << u"not a"_s;
    }
    void aFailedStartUpReadIsShownAndTriedAgain() {
        QFETCH(bool, locked);
        QFETCH(QString, reason);
        StoreInCache({DeviceInfo{.sn = u"A1", .tags = u"rack;"}, DeviceInfo{.sn = u"A2"}});
        const std::filesystem::path db = std::filesystem::current_path() / "cache.db";
        std::optional<zelvar::test::LockingProcess> lock;
        if (locked) {
            // Taken after the devices are stored and before the window starts, so that storing
            // works and the window's first read fails. Plain POSIX file locks do not conflict
            // within one process, so the lock is held by another one.
            lock.emplace(db, zelvar::test::LockingProcess::Kind::WholeFileLock);
            QVERIFY(lock->Locked());
        } else {
            // The rows are kept under another name, so that they can be put back unchanged, while
            // a view takes the name the window looks for.
            QVERIFY(zelvar::test::ExecSql(db,
                                          "ALTER TABLE DEVICEINFO RENAME TO KEPT;"
                                          "CREATE VIEW DEVICEINFO AS SELECT * FROM KEPT;"));
        }
        auto window = Started();
        auto* status = FindControl<QLabel>(&*window, IDC_STATUS_TEXT);
        QCOMPARE(window->DeviceList()->GetItemCount(), 0);
        // An empty list alone would look the same as an empty cache, so the window has to say that
        // it has not loaded it.
        QVERIFY(!window->CacheLoaded());
        QVERIFY2(status->text().contains(u"cache.db could not be read ("_s + reason),
                 qPrintable(status->text()));

        if (locked) {
            // Not where the file refuses every write as well: then no row can be lost, and the
            // window works without its cache as it always did. (Scan Device waits the same
            // way; cache_faults_netns_test clicks it, inside a namespace of its own.)
            window->AddButton()->click();  // no dialog opens
            QCOMPARE(status->text(),
                     u"The device cache cache.db cannot be read yet (busy); Add "
                     u"Device waits until it can"_s);
        }
        // The cause is removed only now, once the failed state has been checked; before this point
        // a successful retry would make those checks pointless.
        if (locked) {
            lock.reset();
        } else {
            // The view has to go first, because the table cannot take back its name while the view
            // holds it.
            QVERIFY(zelvar::test::ExecSql(db,
                                          "DROP VIEW DEVICEINFO;"
                                          "ALTER TABLE KEPT RENAME TO DEVICEINFO;"));
        }
        // Nothing here tells the window to read again: it has to do so by itself, so the wait is
        // generous.
        QTRY_VERIFY_WITH_TIMEOUT(window->CacheLoaded(), 30000);
        QCOMPARE(Column(*window->DeviceList(), 0), QStringList({u"#A1"_s, u"#A2"_s}));
        QCOMPARE(window->DeviceList()->GetItemText(0, 1), u"rack;"_s);
        QVERIFY2(status->text().endsWith(u"cache.db is read: 2 devices"_s),
                 qPrintable(status->text()));
    }

    // The window's tag write for a device another program deleted: the row stays deleted, and
    // the window drops the device and says so, whether or not it followed the file first.
    void aDeviceAnotherProgramDeletedIsDroppedAndSaidSo() {
        StoreInCache({DeviceInfo{.sn = u"A1"}, DeviceInfo{.sn = u"A2"}});
        auto window = Started();
        const DeviceCache other;
        // The row is deleted before the window writes, so the window's tag change meets a file
        // that no longer has the device.
        QVERIFY(other.Remove(u"A1"));
        window->CacheWrites().StoreTags(u"A1", u"lab;");  // as Add Tags writes
        QTRY_COMPARE(FindControl<QLabel>(&*window, IDC_STATUS_TEXT)->text(),
                     u"#A1 is no longer in the device cache: another program deleted it"_s);
        QCOMPARE(Column(*window->DeviceList(), 0), QStringList({u"#A2"_s}));
        DeviceMap file;
        // Reads the file itself and not the window's list: a write that inserts a missing row
        // would have brought A1 back with its new tags.
        QVERIFY(other.Load(file));
        QVERIFY(!file.Contains(u"A1"));
    }

    // More rows than the list shows: the vertical scrollbar takes room, and the last column's
    // text is still reachable by scrolling the list sideways.
    void everyColumnReachableWithAScrollbar() {
        std::vector<DeviceInfo> devices;
        // Sixty rows are more than the 532 pixels of the list can show. Counting from 100 gives
        // D100 to D159, so all serials have the same length.
        for (int i = 0; i < 60; ++i) {
            devices.push_back({.sn = u"D" + QString::number(100 + i).toStdU16String(),
                               .ip = u"10.0.0.1",
                               .lastActivity = u"2024-05-06 20:58:59"});
        }
        QVERIFY(DeviceCache().StoreBatch(devices));
        auto window = Started();
        window->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&*window));
        CCheckListCtrl* list = window->DeviceList();
        QVERIFY(list->verticalScrollBar()->isVisible());
        const int last = CKavelUtilityDlg::kLastActivityColumn;
        // Scrolled as far right as it goes; events are processed afterwards so that pending layout
        // is done before anything is measured.
        list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->maximum());
        QCoreApplication::processEvents();
        // The column's position is counted from the left edge of the viewport and already includes
        // the scrolling. Position plus width is the column's right edge, which has to lie within
        // the viewport.
        const int right = list->columnViewportPosition(last) + list->columnWidth(last);
        QVERIFY2(right <= list->viewport()->width(),
                 qPrintable(QString::number(right) + u" > "_s +
                            QString::number(list->viewport()->width())));
        const QRect cell = list->visualRect(list->model()->index(0, last));
        // Measures the text as drawn in the list's font. The comparison below is strict, so a text
        // exactly as wide as its cell fails too.
        const int text = list->fontMetrics().horizontalAdvance(list->GetItemText(0, last));
        QVERIFY2(text < cell.width(),
                 qPrintable(QString::number(text) + u" >= "_s + QString::number(cell.width())));
    }

    // Changes the cache refused are not lost without a word when the window closes: a box lists
    // them, Esc tries again, and the user may close without them.
    void closingWithRefusedChangesAsks_data() {
        // The first row ends with the change given up, the second with it written. They differ
        // only in whether the lock is released while the first box is open.
        QTest::addColumn<bool>("lockGoes");
        QTest::newRow("the lock stays: close without them") << false;
        QTest::newRow("the lock goes: tried again and written") << true;
    }
    void closingWithRefusedChangesAsks() {
        QFETCH(bool, lockGoes);
        StoreInCache({DeviceInfo{.sn = u"A1"}});
        const std::filesystem::path db = std::filesystem::current_path() / "cache.db";
        auto window = Started();
        // Taken after start-up, so the window has loaded its cache and only the later write is
        // refused. It is held by pointer because the timer below may release it in the middle of
        // closing.
        auto lock = std::make_unique<zelvar::test::LockingProcess>(
            db, zelvar::test::LockingProcess::Kind::SqliteWriteTransaction);
        QVERIFY(lock->Locked());
        window->CacheWrites().StoreTags(u"A1", u"lab;");  // as Add Tags writes
        auto* status = FindControl<QLabel>(&*window, IDC_STATUS_TEXT);
        // A locked file is not refused at once, as the write may first wait for the lock, hence
        // the long limit.
        QTRY_VERIFY_WITH_TIMEOUT(
            status->text().contains(u"cache.db did not take the changes (busy)"_s), 15000);
        // The status line carries a short reason, and SQLite's own message goes into the tool tip.
        QVERIFY2(status->toolTip().contains(u"database is locked"_s),
                 qPrintable(status->toolTip()));
        // The whole message has to fit the label on one line in the label's own font, or the user
        // would see it cut off.
        QVERIFY(QFontMetrics(status->font()).horizontalAdvance(status->text()) <=
                status->contentsRect().width());

        QStringList texts;
        QTimer answerer;
        // reject() below does not return before its boxes are answered, so the answers come from
        // this timer inside their event loops. The property marks a box as answered: the timer
        // keeps firing and could otherwise answer the same box twice.
        QObject::connect(&answerer, &QTimer::timeout, &answerer, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->property("answered").toBool()) return;
            box->setProperty("answered", true);
            texts.append(box->text());
            // The first box is answered with another try. If the lock is gone, that try succeeds
            // and no box follows; if it is still held, a second box opens and is closed by its
            // button.
            if (texts.size() == 1) {
                if (lockGoes) lock.reset();
                QTest::keyClick(box, Qt::Key_Escape);  // try again
                return;
            }
            // The button is found by its text, so rewording it means changing the text here;
            // otherwise the box stays open and reject() does not return.
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == u"Close without them"_s) button->click();
            }
        });
        answerer.start(10);
        window->reject();
        answerer.stop();
        QVERIFY(!window->isVisible());
        QVERIFY(!texts.isEmpty());
        QVERIFY2(texts.first().contains(u"tags of"_s) && texts.first().contains(u"A1"_s),
                 qPrintable(texts.first()));
        // One box when the retry is written, two when it is refused again and the user gives up.
        QCOMPARE(texts.size(), lockGoes ? 1 : 2);
        // Closed without them: the end tries once more, no longer than the busy timeout.
        QElapsedTimer end;
        end.start();
        window.reset();
        QVERIFY(end.elapsed() < DeviceCache::kDefaultBusyTimeout.count() + 3000);
        // Released only once the window is gone. Any earlier, the window's last try would be
        // written and the first row would find "lab;" where it expects no tags. In the second row
        // the pointer is already empty and this does nothing.
        lock.reset();
        DeviceMap file;
        QVERIFY(DeviceCache().Load(file));
        QCOMPARE(file.Find(u"A1")->tags, lockGoes ? u"lab;" : u"");
    }

    void searchBoxFocusDropsAndRestoresSymbol() {
        auto window = Started();
        window->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Setting the focus in a window that is not active only records it, and no focus event
        // reaches the widgets; the symbol depends on those events.
        window->activateWindow();
        // Puts the focus elsewhere first, so the symbol is seen in its unfocused state whichever
        // control had the focus at start.
        window->DeviceList()->setFocus();
        QVERIFY(FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->HasSymbol());
        FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->setFocus();
        QVERIFY(!FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->HasSymbol());
        window->DeviceList()->setFocus();
        QVERIFY(FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->HasSymbol());
        FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->setFocus();
        // With text in the box the symbol stays away after the focus leaves; it returns only to an
        // empty box.
        FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->setText(u"zz"_s);
        window->DeviceList()->setFocus();
        QVERIFY(!FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->HasSymbol());
    }

    void selectedSerialAndDeviceCells() {
        // SN1 is the beginning of SN1_WIFI, so a cell set through a match on part of the serial
        // would land in the wrong row or in both.
        StoreInCache(
            {DeviceInfo{.sn = u"SN1"}, DeviceInfo{.sn = u"SN1_WIFI"}, DeviceInfo{.sn = u"SN2"}});
        auto window = Started();
        CCheckListCtrl* list = window->DeviceList();
        QCOMPARE(window->GetSelectedSerial(), std::u16string());
        // The serial comes back without the hash that the row shows.
        list->SelectRow(1);
        QCOMPARE(window->GetSelectedSerial(), std::u16string(u"SN1_WIFI"));
        window->SetDeviceCell(u"SN1", 3, u"2024-01-02 03:04:05"_s);
        QCOMPARE(Column(*list, 3), QStringList({u"2024-01-02 03:04:05"_s, QString(), QString()}));
        window->SetDeviceCell(u"SN1_WIFI", 1, u"lab;"_s);
        QCOMPARE(Column(*list, 1), QStringList({QString(), u"lab;"_s, QString()}));
        // A serial that no device has changes nothing and adds no row.
        window->SetDeviceCell(u"nope", 1, u"x"_s);
        QCOMPARE(Column(*list, 1), QStringList({QString(), u"lab;"_s, QString()}));

        // A cell set while its row is hidden by a search shows once the row comes back, and a
        // search finds the tags set last.
        CSymbolEdit* search = FindControl<CSymbolEdit>(&*window, IDC_SEARCH);
        search->setText(u"SN2"_s);
        // SN1 is hidden at this point, so there is no row to write to; the value has to be kept
        // with the device.
        window->SetDeviceCell(u"SN1", 1, u"rack;"_s);
        window->SetDeviceCell(u"SN2", 3, u"2025-05-06 07:08:09"_s);
        QCOMPARE(Column(*list, 3), QStringList({u"2025-05-06 07:08:09"_s}));
        search->setText(u"rack"_s);
        QCOMPARE(Column(*list, 0), QStringList({u"#SN1"_s}));
        search->clear();
        QCOMPARE(Column(*list, 1), QStringList({u"rack;"_s, u"lab;"_s, QString()}));
        // The first time was set before any search and has survived several refills, so rows are
        // filled from the kept devices and not from what the list showed before.
        QCOMPARE(Column(*list, 3),
                 QStringList({u"2024-01-02 03:04:05"_s, QString(), u"2025-05-06 07:08:09"_s}));
    }

    void statusLineMovesList() {
        auto window = Started();
        window->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The list's two places: hidden status area, as after start-up, and shown status area, as
        // in the template.
        const QRect hidden(14, 65, 808, 532);
        const QRect shown(14, 125, 808, 472);

        window->SetStatusIcon(IDB_STATUS_SUCCESS);
        window->SetStatusLinksVisible(false);
        window->ShowStatusMessage(u"SN1 has been added."_s);
        QVERIFY(FindControl<QLabel>(&*window, IDC_STATUS_ICON)->isVisible());
        QVERIFY(FindControl<QLabel>(&*window, IDC_STATUS_TEXT)->isVisible());
        QVERIFY(FindControl<PictureButton>(&*window, IDC_STATUS_CLOSE)->isVisible());
        QCOMPARE(FindControl<QLabel>(&*window, IDC_STATUS_TEXT)->text(), u"SN1 has been added."_s);
        QCOMPARE(window->DeviceList()->geometry(), shown);
        QImage success;
        QVERIFY(LoadPngBitmap(IDB_STATUS_SUCCESS, success));
        // Compares pixels with the picture loaded straight from the resources, so a wrong icon id
        // shows, not just a missing icon.
        QCOMPARE(StatusPicture(*window),
                 success.convertToFormat(QImage::Format_ARGB32_Premultiplied));

        // A second message replaces text and icon without moving the list; a missing picture
        // keeps the icon.
        window->SetStatusIcon(IDB_STATUS_FAILURE);
        window->SetStatusIcon(999);
        window->SetStatusLinksVisible(true);
        window->SetStatusCloseEnabled(false);
        window->ShowStatusMessage(u"failed"_s);
        QCOMPARE(window->DeviceList()->geometry(), shown);
        QCOMPARE(FindControl<QLabel>(&*window, IDC_STATUS_TEXT)->text(), u"failed"_s);
        QImage failure;
        QVERIFY(LoadPngBitmap(IDB_STATUS_FAILURE, failure));
        // The failure picture has to be there although an id without a picture was set after it.
        QCOMPARE(StatusPicture(*window),
                 failure.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        QVERIFY(FindControl<PictureButton>(&*window, IDC_STATUS_CLOSE)->isVisible());
        QVERIFY(!FindControl<PictureButton>(&*window, IDC_STATUS_CLOSE)->isEnabled());
        QVERIFY(FindControl<QLabel>(&*window, IDC_VIEW_DETAIL_LINK)->isVisible());

        // The close button hides the area; links stay shown, under the list.
        window->SetStatusCloseEnabled(true);
        // A disabled button ignores clicks, which is why it had to be enabled again first.
        QTest::mouseClick(FindControl<PictureButton>(&*window, IDC_STATUS_CLOSE), Qt::LeftButton);
        QVERIFY(FindControl<QLabel>(&*window, IDC_STATUS_ICON)->isHidden());
        QVERIFY(FindControl<QLabel>(&*window, IDC_STATUS_TEXT)->isHidden());
        QVERIFY(FindControl<PictureButton>(&*window, IDC_STATUS_CLOSE)->isHidden());
        QVERIFY(FindControl<QLabel>(&*window, IDC_TRY_AGAIN_LINK)->isVisible());
        QCOMPARE(window->DeviceList()->geometry(), hidden);
        QVERIFY(window->DeviceList()->geometry().contains(
            FindControl<QLabel>(&*window, IDC_TRY_AGAIN_LINK)->geometry()));
        // childAt() gives the topmost visible child at that point. Over the list this can be a
        // widget inside it, such as its viewport, so a descendant of the list counts as well.
        const QWidget* top =
            window->childAt(FindControl<QLabel>(&*window, IDC_TRY_AGAIN_LINK)->geometry().center());
        QVERIFY(top && (top == window->DeviceList() || window->DeviceList()->isAncestorOf(top)));
    }

    void scanDisplaySteps() {
        StoreInCache(
            {DeviceInfo{.sn = u"A1"}, DeviceInfo{.sn = u"A1_WIFI"}, DeviceInfo{.sn = u"B1"}});
        auto window = Started();
        window->EnableRunControls(false);
        // The casts give every element the same pointer type, which the braced list needs.
        for (QWidget* control :
             {static_cast<QWidget*>(FindControl<PictureButton>(&*window, IDC_SCAN_DEVICE)),
              static_cast<QWidget*>(window->AddButton()),
              static_cast<QWidget*>(window->GroupActionBox()),
              static_cast<QWidget*>(FindControl<CSymbolEdit>(&*window, IDC_SEARCH)),
              static_cast<QWidget*>(window->DeviceList())})
            QVERIFY(!control->isEnabled());

        window->ShowScanProgress(true);
        QCOMPARE(window->Scan().Percent(), 0);
        QVERIFY(!FindControl<QProgressBar>(&*window, IDC_SCAN_PROGRESS)->isHidden());
        QCOMPARE(FindControl<QProgressBar>(&*window, IDC_SCAN_PROGRESS)->minimum(), 0);
        QCOMPARE(FindControl<QProgressBar>(&*window, IDC_SCAN_PROGRESS)->maximum(), 100);
        QCOMPARE(FindControl<QProgressBar>(&*window, IDC_SCAN_PROGRESS)->value(), 0);
        QVERIFY(!FindControl<QLabel>(&*window, IDC_SCAN_PROGRESS_LABEL)->isHidden());
        QCOMPARE(FindControl<QLabel>(&*window, IDC_SCAN_PROGRESS_LABEL)->text(),
                 u"Searching Devices(0%)"_s);
        QVERIFY(FindControl<QLabel>(&*window, IDC_TOTAL_LABEL)->isHidden());
        QVERIFY(window->Scan().IsTimerActive());

        // Step() is called here in place of the timer. The event loop does not run in between, so
        // the timer cannot add a step of its own. Each step adds 10 percent, and the tenth reaches
        // 100 and stops the timer.
        for (int tick = 1; tick <= 10; ++tick) {
            window->Scan().Step();
            QCOMPARE(window->Scan().Percent(), tick * 10);
            QCOMPARE(FindControl<QProgressBar>(&*window, IDC_SCAN_PROGRESS)->value(), tick * 10);
            QCOMPARE(FindControl<QLabel>(&*window, IDC_SCAN_PROGRESS_LABEL)->text(),
                     u"Searching Devices(%1%)"_s.arg(tick * 10));
            QCOMPARE(window->Scan().IsTimerActive(), tick < 10);
        }

        window->ShowScanProgress(false);
        QVERIFY(FindControl<QProgressBar>(&*window, IDC_SCAN_PROGRESS)->isHidden());
        // The bar is filled up before it is hidden, and hiding it does not reset the value.
        QCOMPARE(FindControl<QProgressBar>(&*window, IDC_SCAN_PROGRESS)->value(), 100);
        QVERIFY(FindControl<QLabel>(&*window, IDC_SCAN_PROGRESS_LABEL)->isHidden());
        QVERIFY(!FindControl<QLabel>(&*window, IDC_TOTAL_LABEL)->isHidden());
        // The total counts rows, so the _WIFI entry counts as a device of its own: three, not two.
        QCOMPARE(FindControl<QLabel>(&*window, IDC_TOTAL_LABEL)->text(), u"Total 3 Devices"_s);
        QVERIFY(!window->Scan().IsTimerActive());
        // Ending the progress display enables the controls as well; the test has not called
        // EnableRunControls(true).
        QVERIFY(FindControl<PictureButton>(&*window, IDC_SCAN_DEVICE)->isEnabled());
        QVERIFY(window->AddButton()->isEnabled());
        QVERIFY(window->GroupActionBox()->isEnabled());
        QVERIFY(FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->isEnabled());
        QVERIFY(window->DeviceList()->isEnabled());
    }

    void scanEndingEarlyFillsBar() {
        auto window = Started();
        window->ShowScanProgress(true);
        // Two steps bring the bar to 20 percent. Ending the scan there has to fill it at once and
        // stop the timer.
        window->Scan().Step();
        window->Scan().Step();
        window->ShowScanProgress(false);
        QCOMPARE(FindControl<QProgressBar>(&*window, IDC_SCAN_PROGRESS)->value(), 100);
        QVERIFY(FindControl<QProgressBar>(&*window, IDC_SCAN_PROGRESS)->isHidden());
        QVERIFY(!window->Scan().IsTimerActive());
    }

    // The end of a scan enables the controls and shows the whole map in one step: before, the
    // refill came in a second call from the worker, so for a moment the enabled window still
    // showed the old, filtered list (and a test that waited for the enabled button saw it).
    void scanEndShowsTheWholeMapOnceTheControlsAreEnabled() {
        StoreInCache({DeviceInfo{.sn = u"A1"}, DeviceInfo{.sn = u"B2"}});
        auto window = Started();
        // The filter hides B2, so the list read later tells whether the refill had happened: one
        // row means the old list, two the whole map.
        FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->setText(u"A1"_s);
        QCOMPARE(Column(*window->DeviceList(), 0), QStringList({u"#A1"_s}));
        window->ShowScanProgress(true);
        window->EnableRunControls(false);

        // Reads the list from the event loop as soon as the scan button turns enabled.
        class ListReader : public QObject {
        public:
            // Keeps references only; the window and the result are declared before the reader and
            // so outlive it.
            ListReader(const CKavelUtilityDlg& window, std::optional<QStringList>& seen)
                : m_window(window), m_seen(seen) {}
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (event->type() == QEvent::EnabledChange &&
                    static_cast<QWidget*>(watched)->isEnabled()) {
                    // The event arrives while the button is being enabled, when the list may not
                    // be refilled yet. A queued call reads it after the running call has returned
                    // to the event loop, which is the first moment a user could act on it.
                    QMetaObject::invokeMethod(
                        this, [this] { m_seen = Column(*m_window.DeviceList(), 0); },
                        Qt::QueuedConnection);
                }
                // The filter only watches; returning false lets the button handle the event
                // itself.
                return false;
            }

        private:
            const CKavelUtilityDlg& m_window;
            std::optional<QStringList>& m_seen;
        };
        // An empty optional means that the list has not been read yet, which differs from having
        // read a list without rows.
        std::optional<QStringList> seen;
        ListReader reader(*window, seen);
        // Installed after the controls were disabled, so the next change to enabled is the end of
        // the scan.
        FindControl<PictureButton>(&*window, IDC_SCAN_DEVICE)->installEventFilter(&reader);

        WindowDiscoveryHost host(*window, window->Gate());
        // The end of the scan is reported from a second thread, as from a worker. The wait below
        // keeps this thread's event loop running meanwhile; joining first could wait forever if
        // the report needs that loop.
        std::thread worker([&host] { host.ScanFinished(ScanReport{}); });
        QTRY_VERIFY(seen.has_value());
        worker.join();
        QCOMPARE(*seen, QStringList({u"#A1"_s, u"#B2"_s}));
    }

    void closing_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");
        // The search box does not keep Enter for itself, so the key reaches the dialog and accepts
        // it.
        QTest::newRow("Enter in the search box") << int(Qt::Key_Return) << int(QDialog::Accepted);
        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(QDialog::Rejected);
    }
    void closing() {
        QFETCH(int, key);
        QFETCH(int, result);
        auto window = Started();
        window->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QSignalSpy finished(window.get(), &QDialog::finished);
        FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->setFocus();
        QTest::keyClick(FindControl<CSymbolEdit>(&*window, IDC_SEARCH), static_cast<Qt::Key>(key));
        // Exactly one close is expected, with the result that belongs to the key.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), result);
        QVERIFY(!window->isVisible());
        // Both ways of closing have to close the gate, the accepted one as well as the rejected
        // one.
        QVERIFY(window->Gate().IsClosed());
    }

    // A run disables the control that has the focus; it keeps the focus while disabled, so
    // Enter does what it does on that control: nothing on the Scan Device button, the window's
    // OK on the search box, which does not take Enter itself. Esc still closes the window.
    void keysWhileRunControlsDisabled_data() {
        QTest::addColumn<int>("focused");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");  // -1: the window stays open
        QTest::newRow("Enter on Scan Device") << int(IDC_SCAN_DEVICE) << int(Qt::Key_Return) << -1;
        // Key_Enter is the key on the number pad and Key_Return the main one. They are different
        // codes, so each needs its own row.
        QTest::newRow("keypad Enter on Scan Device")
            << int(IDC_SCAN_DEVICE) << int(Qt::Key_Enter) << -1;
        QTest::newRow("Enter on Add Device") << int(IDC_ADD_DEVICE) << int(Qt::Key_Return) << -1;
        QTest::newRow("Esc on Scan Device")
            << int(IDC_SCAN_DEVICE) << int(Qt::Key_Escape) << int(QDialog::Rejected);
        QTest::newRow("Enter in the search box")
            << int(IDC_SEARCH) << int(Qt::Key_Return) << int(QDialog::Accepted);
    }
    void keysWhileRunControlsDisabled() {
        QFETCH(int, focused);
        QFETCH(int, key);
        QFETCH(int, result);
        auto window = Started();
        window->showNormal();
        window->activateWindow();
        // Waits for the window to be active and not merely exposed, since the keys are to go by
        // its focus.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QWidget* control = FindControl<QWidget>(&*window, focused);
        control->setFocus();
        QCOMPARE(window->focusWidget(), control);
        QSignalSpy finished(window.get(), &QDialog::finished);
        QSignalSpy scanButtonClicked(FindControl<PictureButton>(&*window, IDC_SCAN_DEVICE),
                                     &QAbstractButton::clicked);

        // A scan's display and disabled controls, without a worker.
        window->ShowScanProgress(true);
        // Comes after the control took the focus, as a disabled widget cannot be given it.
        window->EnableRunControls(false);
        QVERIFY(!control->isEnabled());
        // The key goes where the platform sends it: to the window's focus.
        QTest::keyClick(window->windowHandle(), static_cast<Qt::Key>(key));
        QCOMPARE(scanButtonClicked.count(), 0);
        // QDialog results are 0 for rejected and 1 for accepted, so -1 cannot be mistaken for
        // either.
        if (result < 0) {
            QCOMPARE(finished.count(), 0);
            QVERIFY(window->isVisible());
            // The end of the scan gives the control its focus back.
            window->ShowScanProgress(false);
            QVERIFY(control->isEnabled());
            QCOMPARE(window->focusWidget(), control);
        } else {
            QCOMPARE(finished.count(), 1);
            QCOMPARE(finished.at(0).at(0).toInt(), result);
        }
    }

    // A focus the user moved during the run stays where the user put it.
    void focusMovedDuringRunStaysThere() {
        auto window = Started();
        window->showNormal();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto* scanButton = FindControl<PictureButton>(&*window, IDC_SCAN_DEVICE);
        scanButton->setFocus();
        // The close button of the status area is not among the controls a run disables, so it can
        // take the focus during one. It is hidden until a message is shown, and a hidden widget
        // cannot receive the focus.
        window->ShowStatusMessage(u"shown"_s);
        window->SetStatusCloseEnabled(true);
        window->ShowScanProgress(true);
        window->EnableRunControls(false);
        auto* close = FindControl<PictureButton>(&*window, IDC_STATUS_CLOSE);
        close->setFocus();
        window->ShowScanProgress(false);
        // The focus was on the scan button when the run began. Giving it back without looking
        // where it is now would take it away from the close button.
        QCOMPARE(window->focusWidget(), close);
        QVERIFY(scanButton->isEnabled());
    }

    // The window asks for its designed faces and gets their metric-compatible stand-ins, so
    // the texts sized for the design fit: the scan label at 100% beside the progress bar, and a
    // whole time in the Last Activity Time column.
    void designedFacesFitTheirControls() {
        const QString time = u"2026-12-16 13:59:59"_s;
        StoreInCache(
            {DeviceInfo{.sn = u"A1", .ip = u"10.0.0.1", .lastActivity = time.toStdU16String()}});
        auto window = Started();
        window->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // QFont::family() is the name asked for, while QFontInfo gives the font actually found.
        // Both are checked: the first for the design, the second for the installed replacement
        // whose widths count below.
        QCOMPARE(window->font().family(), u"Century Gothic"_s);
        QCOMPARE(window->font().pointSize(), 10);
        // Installed from more than one font file, the family may carry its foundry ("[UKWN]").
        QVERIFY2(QFontInfo(window->font()).family().startsWith(u"URW Gothic"_s),
                 qPrintable(QFontInfo(window->font()).family()));
        const QFont prompt = FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->PromptFont();
        QCOMPARE(prompt.family(), u"Calibri"_s);
        QVERIFY2(QFontInfo(prompt).family().startsWith(u"Carlito"_s),
                 qPrintable(QFontInfo(prompt).family()));

        auto* label = FindControl<QLabel>(&*window, IDC_SCAN_PROGRESS_LABEL);
        window->ShowScanProgress(true);
        while (window->Scan().Percent() < 100) window->Scan().Step();
        // Three digits make this the widest text the label has to hold.
        QCOMPARE(label->text(), u"Searching Devices(100%)"_s);
        const int labelText = QFontMetrics(label->font()).horizontalAdvance(label->text());
        QVERIFY2(labelText <= label->contentsRect().width(),
                 qPrintable(u"%1 > %2"_s.arg(labelText).arg(label->contentsRect().width())));
        // QRect::right() is the last pixel inside the rectangle, so a strict comparison is enough
        // to keep label and bar from overlapping.
        QVERIFY(label->geometry().right() <
                FindControl<QProgressBar>(&*window, IDC_SCAN_PROGRESS)->geometry().left());
        window->ShowScanProgress(false);

        // The room the list's style leaves for the text of the cell.
        CCheckListCtrl* list = window->DeviceList();
        const QModelIndex cell = list->model()->index(0, 3);
        QCOMPARE(cell.data().toString(), time);
        // Describes the cell as a view would when painting it, so that the style can work out the
        // text area with its own margins. That area is narrower than the cell, which makes this
        // stricter than comparing with the column width.
        QStyleOptionViewItem option;
        option.initFrom(list);
        option.rect = list->visualRect(cell);
        option.font = list->font();
        option.fontMetrics = QFontMetrics(option.font);
        // The style reserves room for text only when told that the item has some.
        option.features = QStyleOptionViewItem::HasDisplay;
        option.text = time;
        option.index = cell;
        const QRect room =
            list->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, list);
        const int cellText = option.fontMetrics.horizontalAdvance(time);
        QVERIFY2(cellText <= room.width(),
                 qPrintable(u"%1 > %2"_s.arg(cellText).arg(room.width())));
    }

    void minimisedWindowPaintsMainIcon() {
        auto window = Started();
        // Start-up leaves the window minimised, and the icon is painted in that state;
        // showNormal() here would defeat the test.
        QVERIFY(window->isMinimized());
        // The window's own painting, without its controls.
        QImage image(window->size(), QImage::Format_ARGB32);
        // White has a high red value, so pixels the window leaves unpainted are not counted as
        // blue.
        image.fill(Qt::white);
        window->render(&image, {}, {}, QWidget::DrawWindowBackground);
        // The icon's blue body, around the centre; nothing else in the window is that blue.
        int blue = 0;
        // Looks at a square of 48 by 48 pixels, 2304 in all. In a window of 836 by 638 the columns
        // run from 394 to 441 and the rows from 295 to 342.
        for (int y = image.height() / 2 - 24; y < image.height() / 2 + 24; ++y) {
            for (int x = image.width() / 2 - 24; x < image.width() / 2 + 24; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                blue += pixel.blue() > 140 && pixel.red() < 80 ? 1 : 0;
            }
        }
        // More than 200 of the 2304 pixels, about a tenth, have to be blue. That leaves room for
        // the icon's other colours and smoothed edges, and still fails when no icon is painted.
        QVERIFY2(blue > 200, qPrintable(QString::number(blue)));
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
