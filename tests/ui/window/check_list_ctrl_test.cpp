/*
 * Tests a list with check boxes, the check box in its header and the model behind it. The control
 * tests build a visible list, change it through mouse clicks or direct calls, and then compare the
 * rows' checks with the header's. Once initialised, the header is ticked when all shown rows are
 * checked, and a click on it sets them all. Rows are stored once and can be shown in part, so a
 * row number means either a shown row or a stored one, depending on the method. Texts that depend
 * on display limits or markup are tested on the model alone.
 */
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTextDocument>
#include <memory>

#include "ui/widgets/CCheckHeadCtrl.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/CheckListModel.h"

using namespace zelvar;
using namespace Qt::StringLiterals;

// Qt Test runs private slots as tests, so the helpers stay in the plain private section.
class CheckListCtrlTest : public QObject {
    Q_OBJECT

private:
    // Rows count from 0 but their texts from 1: row 0 is "#A1" with "tag1;". Returns null when the
    // window does not appear in time, so callers check the result before using it. With `init`
    // false the header gets no check box.
    std::unique_ptr<CCheckListCtrl> MakeList(int rows, bool init = true) {
        auto list = std::make_unique<CCheckListCtrl>();
        list->InsertColumn(QStringLiteral("DEVICES"), 200);
        list->InsertColumn(QStringLiteral("Tags"), 120);
        if (init) list->InitCheckHeader();
        for (int i = 0; i < rows; ++i) {
            list->InsertItem(i, QStringLiteral("#A%1").arg(i + 1));
            list->SetItemText(i, 1, QStringLiteral("tag%1;").arg(i + 1));
        }
        // The columns take 200 + 120 = 320 pixels, so both fit in the width and a click on either
        // lands on something visible.
        list->resize(360, 240);
        list->show();
        if (!QTest::qWaitForWindowExposed(list.get())) return nullptr;
        return list;
    }

    static void ClickHeader(CCheckListCtrl& list, int section) {
        QHeaderView* header = list.HeadCtrl();
        // The centre of the section in viewport coordinates, well away from its edges, where a
        // press would start a resize instead of a click.
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

    // Asks the style where it draws the box instead of assuming an offset, so the click also hits
    // under another style.
    static QPoint CheckBoxCentre(CCheckListCtrl& list, int row) {
        QStyleOptionViewItem option;
        option.initFrom(list.viewport());
        // initFrom sets the rectangle to the whole viewport, so the cell's own has to be put in
        // after it.
        option.rect = list.visualRect(list.Model()->index(row, 0));
        // Without this flag the style lays the cell out with no box, and there would be no place
        // to click.
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        return list.style()
            ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &list)
            .center();
    }

    static void ClickCheckBox(CCheckListCtrl& list, int row) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CheckBoxCentre(list, row));
    }

    static QList<bool> Checks(const CCheckListCtrl& list) {
        QList<bool> checks;
        for (int row = 0; row < list.GetItemCount(); ++row) checks.append(list.GetCheck(row));
        return checks;
    }

private Q_SLOTS:
    void headerStartsUncheckedWithImages() {
        auto list = MakeList(0);
        QVERIFY(list);
        QCOMPARE(list->HeadCtrl()->Image(), CCheckHeadCtrl::kImageUnchecked);
        QVERIFY(!list->GetHeaderCheck());
        // A second initialisation changes nothing.
        list->SetHeaderCheck(true);
        // MakeList has already initialised the header. The second call still returns true and has
        // to leave the tick alone.
        QVERIFY(list->InitCheckHeader());
        QVERIFY(list->GetHeaderCheck());
    }

    void headerClickTogglesEveryRow() {
        auto list = MakeList(3);
        QVERIFY(list);
        QCOMPARE(Checks(*list), QList<bool>({false, false, false}));
        ClickHeader(*list, 0);
        QCOMPARE(Checks(*list), QList<bool>({true, true, true}));
        QVERIFY(list->GetHeaderCheck());
        ClickHeader(*list, 0);
        QCOMPARE(Checks(*list), QList<bool>({false, false, false}));
        QVERIFY(!list->GetHeaderCheck());
    }

    void otherColumnHeaderChangesNothing() {
        auto list = MakeList(3);
        QVERIFY(list);
        // One checked row among three shows up both a click that checks everything and one that
        // clears everything.
        list->SetCheck(1, true);
        ClickHeader(*list, 1);
        QCOMPARE(Checks(*list), QList<bool>({false, true, false}));
        QVERIFY(!list->GetHeaderCheck());
    }

    void headerFollowsRowsCheckedByHand() {
        auto list = MakeList(3);
        QVERIFY(list);
        ClickCheckBox(*list, 0);
        ClickCheckBox(*list, 2);
        QCOMPARE(Checks(*list), QList<bool>({true, false, true}));
        // Two of three rows are not enough; the third click completes the set and ticks the
        // header, and unchecking any one row would clear it again.
        QVERIFY(!list->GetHeaderCheck());
        ClickCheckBox(*list, 1);
        QVERIFY(list->GetHeaderCheck());
        ClickCheckBox(*list, 2);
        QCOMPARE(Checks(*list), QList<bool>({true, true, false}));
        QVERIFY(!list->GetHeaderCheck());
    }

    void emptyListHeaderTogglesAlone() {
        auto list = MakeList(0);
        QVERIFY(list);
        // With no rows there is nothing to derive the tick from, so it simply follows the clicks.
        ClickHeader(*list, 0);
        QVERIFY(list->GetHeaderCheck());
        ClickHeader(*list, 0);
        QVERIFY(!list->GetHeaderCheck());
    }

    void selectingRowReevaluatesHeader() {
        auto list = MakeList(2);
        QVERIFY(list);
        list->SetHeaderCheck(true);  // an owner's setting that disagrees with the rows
        // Clicks the Tags column, so the row is selected without touching its check box. The
        // selection alone makes the header look at the rows again and lose its tick.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->Model()->index(1, 1)).center());
        QCOMPARE(list->GetSelectedRow(), 1);
        QCOMPARE(Checks(*list), QList<bool>({false, false}));
        QVERIFY(!list->GetHeaderCheck());
    }

    void beforeInitialisationNothingIsKeptInStep() {
        auto list = MakeList(2, false);
        QVERIFY(list);
        // -1 means that the header has no image. It has to stay so even with both rows checked,
        // which would tick an initialised header.
        QCOMPARE(list->HeadCtrl()->Image(), -1);
        ClickHeader(*list, 0);
        QCOMPARE(Checks(*list), QList<bool>({false, false}));
        list->SetCheck(0, true);
        list->SetCheck(1, true);
        QCOMPARE(list->HeadCtrl()->Image(), -1);
    }

    void checkedTextsInRowOrder() {
        auto list = MakeList(4);
        QVERIFY(list);
        // Checked in the order 3, 1 on purpose: the texts come back by row and not by the time of
        // checking. Without an argument the first column is read.
        list->SetCheck(3, true);
        list->SetCheck(1, true);
        QCOMPARE(list->GetCheckedTexts(), QStringList({u"#A2"_s, u"#A4"_s}));
        QCOMPARE(list->GetCheckedTexts(1), QStringList({u"tag2;"_s, u"tag4;"_s}));
    }

    void setRowsReplacesRowsUncheckedAndUnselected() {
        auto list = MakeList(2);
        QVERIFY(list);
        list->SetCheck(0, true);
        list->SelectRow(0);
        // Each row is a key followed by its cells. B2 and B3 give one cell only, so their second
        // column reads as empty. The check and the selection made above have to go with the old
        // rows.
        list->SetRows(
            {{u"B1"_s, {u"#B1"_s, u"x"_s}}, {u"B2"_s, {u"#B2"_s}}, {u"B3"_s, {u"#B3"_s}}});
        QCOMPARE(list->GetItemCount(), 3);
        QCOMPARE(Checks(*list), QList<bool>({false, false, false}));
        QCOMPARE(list->GetSelectedRow(), -1);
        QCOMPARE(list->GetItemText(0, 1), u"x"_s);
        QCOMPARE(list->GetItemText(1, 1), QString());
        QCOMPARE(list->GetItemKey(2), u"B3"_s);
    }

    // A filter shows a part of the stored rows; every row number then counts shown rows only.
    void showingStoredRowsPicksRowsUncheckedAndUnselected() {
        auto list = MakeList(5);
        QVERIFY(list);
        // Row 1 stays shown after the filter and row 3 does not; both have to lose their check, so
        // a changed view starts clean.
        list->SetCheck(1, true);
        list->SetCheck(3, true);
        list->SelectRow(3);
        // Stored rows 1, 2 and 4 become shown rows 0, 1 and 2, so shown row 2 is "#A5" with
        // "tag5;".
        list->ShowStoredRows({1, 2, 4});
        QCOMPARE(list->GetItemCount(), 3);
        QCOMPARE(list->StoredRowCount(), 5);
        QCOMPARE(list->GetItemText(0, 0), u"#A2"_s);
        QCOMPARE(list->GetItemText(2, 1), u"tag5;"_s);
        QCOMPARE(Checks(*list), QList<bool>({false, false, false}));
        QCOMPARE(list->GetSelectedRow(), -1);
        QCOMPARE(list->ShownStoredRows(), std::vector<int>({1, 2, 4}));

        // Checking every shown row ticks the box; the hidden rows stay unchecked.
        ClickHeader(*list, 0);
        QCOMPARE(Checks(*list), QList<bool>({true, true, true}));
        QVERIFY(list->GetHeaderCheck());
        QCOMPARE(list->GetCheckedKeys().size(), 3);
        // Going back to all rows clears the checks too, including those of the three rows that
        // were visible before.
        list->ShowAllStoredRows();
        QCOMPARE(Checks(*list), QList<bool>({false, false, false, false, false}));
        list->SetCheck(0, true);
        list->SetCheck(1, true);
        list->SetCheck(2, true);
        list->SetCheck(3, true);
        // Four of five are checked. The header counts all five again, no longer the three of the
        // filter.
        QVERIFY(!list->GetHeaderCheck());
        list->SetCheck(4, true);
        QVERIFY(list->GetHeaderCheck());

        // With five stored rows the valid numbers are 0 to 4, so -1, 5 and 9 are left out and only
        // 0 remains.
        list->ShowStoredRows({-1, 0, 5, 9});
        QCOMPARE(list->ShownStoredRows(), std::vector<int>({0}));
        // An empty selection shows no rows at all; it does not mean "no filter".
        list->ShowStoredRows({});
        QCOMPARE(list->GetItemCount(), 0);
        QCOMPARE(list->GetCheckedKeys(), QStringList());
    }

    // A cell of a hidden row changes the stored row only; a shown row's view hears of it.
    void storedTextOfShownAndHiddenRows() {
        auto list = MakeList(4);
        QVERIFY(list);
        list->ShowStoredRows({0, 2});
        // Created after the filter is set, so only signals from the text changes below are
        // counted.
        QSignalSpy changed(list->Model(), &QAbstractItemModel::dataChanged);
        list->SetStoredText(1, 1, u"hidden;"_s);
        QCOMPARE(changed.count(), 0);
        list->SetStoredText(2, 1, u"shown;"_s);
        QCOMPARE(changed.count(), 1);
        // The signal names the shown position: stored row 2 is shown row 1.
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), list->Model()->index(1, 1));
        QCOMPARE(list->GetItemText(1, 1), u"shown;"_s);
        // A row or column outside the stored table is ignored, with no signal.
        list->SetStoredText(9, 1, u"nowhere"_s);
        list->SetStoredText(0, 7, u"no column"_s);
        QCOMPARE(changed.count(), 1);
        list->ShowAllStoredRows();
        QCOMPARE(list->GetItemText(1, 1), u"hidden;"_s);
        QCOMPARE(list->StoredCells(3), QStringList({u"#A4"_s, u"tag4;"_s}));
    }

    // A row inserted while a filter hides some is stored where it is shown.
    void insertingWhileFilteredKeepsStoredOrder_data() {
        QTest::addColumn<int>("at");
        QTest::addColumn<QStringList>("stored");
        // With stored rows 1 and 2 shown, position 2 has no shown row behind it, so the new row
        // goes right after "#A3" and before the hidden "#A4". Position 9 is clamped to 2 and ends
        // up in the same place.
        const QStringList afterA3{u"#A1"_s, u"#A2"_s, u"#A3"_s, u"#N"_s, u"#A4"_s};
        QTest::newRow("first shown")
            << 0 << QStringList({u"#A1"_s, u"#N"_s, u"#A2"_s, u"#A3"_s, u"#A4"_s});
        QTest::newRow("before a shown row")
            << 1 << QStringList({u"#A1"_s, u"#A2"_s, u"#N"_s, u"#A3"_s, u"#A4"_s});
        QTest::newRow("after the last shown row") << 2 << afterA3;
        QTest::newRow("clamped") << 9 << afterA3;
    }

    void insertingWhileFilteredKeepsStoredOrder() {
        QFETCH(int, at);
        QFETCH(QStringList, stored);
        auto list = MakeList(4);
        QVERIFY(list);
        list->ShowStoredRows({1, 2});
        // The returned row is where the item really went, for example 2 when 9 was asked for, so
        // the checks below use it and not `at`.
        const int row = list->InsertItem(at, u"#N"_s, u"N"_s);
        QCOMPARE(list->GetItemText(row, 0), u"#N"_s);
        QCOMPARE(list->GetItemCount(), 3);
        QStringList all;
        for (int i = 0; i < list->StoredRowCount(); ++i) all.append(list->StoredCells(i).first());
        QCOMPARE(all, stored);
        QStringList shown;
        for (const int i : list->ShownStoredRows()) shown.append(list->StoredCells(i).first());
        // Builds the expected view around the returned row: for row 1 that is "#A2", then "#N",
        // then "#A3".
        QCOMPARE(shown, QStringList({u"#A2"_s, u"#A3"_s}).mid(0, row) + QStringList{u"#N"_s} +
                            QStringList({u"#A2"_s, u"#A3"_s}).mid(row));
    }

    // The key is what owners read back; the cell is only how it is shown, "#" and all.
    void keysComeBackAsGivenWhateverTheCellShows() {
        auto list = MakeList(0);
        QVERIFY(list);
        // The keys contain "#" themselves, so stripping it from the cell text could not give them
        // back: the key "#" is shown as "##".
        list->SetRows({{u"AB#CD"_s, {u"#AB#CD"_s}}, {u"#"_s, {u"##"_s}}, {u"E"_s, {u"#E"_s}}});
        list->SetCheck(0, true);
        list->SetCheck(1, true);
        QCOMPARE(list->GetCheckedKeys(), QStringList({u"AB#CD"_s, u"#"_s}));
        QCOMPARE(list->Model()->data(list->Model()->index(0, 0), CheckListModel::KeyRole),
                 QVariant(u"AB#CD"_s));
        // InsertItem takes the cell text first and the key second, the reverse of the order in
        // SetRows. It returns the new row's number.
        QCOMPARE(list->InsertItem(3, u"#F"_s, u"F#"_s), 3);
        QCOMPARE(list->GetItemKey(3), u"F#"_s);
        // There are four rows by now, so row 7 does not exist and gives an empty key.
        QCOMPARE(list->GetItemKey(7), QString());
    }

    // A huge cell is laid out capped; what the owner stored stays whole.
    void displayTextIsCappedStoredTextIsWhole_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // The limit counts UTF-16 units of the text, and the ellipsis comes on top: a text of
        // limit + 1 units is shown as limit units plus the ellipsis.
        const qsizetype limit = CheckListModel::kDisplayLimit;
        const QString ellipsis(QChar(0x2026));
        QTest::newRow("short") << u"lab;rack3;"_s << u"lab;rack3;"_s;
        QTest::newRow("at the limit") << QString(limit, u'a') << QString(limit, u'a');
        QTest::newRow("one over") << QString(limit + 1, u'a') << QString(limit, u'a') + ellipsis;
        QTest::newRow("five million")
            << QString(5'000'000, u't') << QString(limit, u't') + ellipsis;
        // A pair of surrogates across the cut is kept out whole rather than split.
        const QString pair = QString::fromUcs4(U"\U0001F600");
        // A cut after `limit` units would keep the first half of the pair, so the shown text stops
        // one unit earlier, at limit - 1.
        QTest::newRow("surrogate pair at the cut")
            << QString(limit - 1, u'b') + pair + u"tail"_s << QString(limit - 1, u'b') + ellipsis;
    }

    void displayTextIsCappedStoredTextIsWhole() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        CheckListModel model;
        model.AddColumn(u"DEVICES"_s);
        model.AddColumn(u"Tags"_s);
        model.InsertRow(0, u"#A1"_s, u"A1"_s);
        model.SetText(0, 1, text);
        QCOMPARE(model.data(model.index(0, 1), Qt::DisplayRole).toString(), shown);
        // The tip is capped like the cell, so hovering over a huge text does not lay it out in
        // full either.
        QTextDocument tip;
        tip.setHtml(model.data(model.index(0, 1), Qt::ToolTipRole).toString());
        QCOMPARE(tip.toPlainText(), shown);
        QCOMPARE(model.Text(0, 1), text);
    }

    void headerImagesComeFromBitmap147() {
        CCheckHeadCtrl header;
        QVERIFY(header.LoadImages());
        auto list = MakeList(0);
        QVERIFY(list);
        // The box image differs between the two states; the header paints something either way.
        const QImage unchecked = list->HeadCtrl()->grab().toImage();
        list->SetHeaderCheck(true);
        const QImage checked = list->HeadCtrl()->grab().toImage();
        QVERIFY(unchecked != checked);
    }

    // Cell texts come from device answers; a tooltip must show them, never read them as markup
    // (which would also load the images a text names).
    void tooltipShowsCellTextAsItIs_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << u"ZV0001"_s;
        QTest::newRow("bold markup") << u"<b>ZV0001</b>"_s;
        QTest::newRow("image markup") << u"<img src=\"/etc/hostname\">"_s;
        QTest::newRow("entity") << u"a &amp; b"_s;
        QTest::newRow("angle brackets") << u"x < y > z"_s;
        // HTML folds runs of blanks and drops them at the ends, so the tip has to protect them.
        QTest::newRow("spaces kept") << u" two  spaces "_s;
        QTest::newRow("empty") << QString();
    }

    void tooltipShowsCellTextAsItIs() {
        QFETCH(QString, text);
        CheckListModel model;
        model.AddColumn(u"DEVICES"_s);
        model.InsertRow(0, text);
        const QString tip = model.data(model.index(0, 0), Qt::ToolTipRole).toString();
        // The decision QToolTip makes for the text it is given.
        QTextDocument shown;
        // Both branches have to end in the cell's own text: markup left raw would lose its tags in
        // the first, and escapes would be shown literally in the second.
        if (Qt::mightBeRichText(tip)) {
            shown.setHtml(tip);
        } else {
            shown.setPlainText(tip);
        }
        QCOMPARE(shown.toPlainText(), text);
    }
};

QTEST_MAIN(CheckListCtrlTest)
#include "check_list_ctrl_test.moc"
