/*
 * Opens the Add Tags dialog, works it with key and mouse events, and checks its texts, the code
 * DoModal returns and the string left in its public tags member. The lambda given to WhenModal
 * acts on the open dialog and has to end it, so it is set up before DoModal, which returns only
 * once the dialog is closed. Two table-driven tests cover the ways to end the dialog and the rule
 * that keeps a ";" after typed text. The last two cover the length limit, for typed text and for
 * longer text handed in by the caller.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "res/dialogs/DialogResourceIds.h"
#include "tests/support/DialogTestSupport.h"
#include "tests/support/ModalDriver.h"
#include "ui/dialogs/CAddTagsDlg.h"
#include "ui/dialogs/DialogResult.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

namespace {

// The dialog is const but the field is not, so the same helper serves checks that read the text
// and steps that type into it.
QLineEdit* TagsField(const CAddTagsDlg* dlg) { return dlg->Control<QLineEdit>(IDC_ADD_TAGS_EDIT); }

}  // namespace

// Qt Test runs the private slots as tests in the order they are declared. A slot ending in _data
// fills the rows for the slot it is named after, so the two must be renamed together.
class AddTagsDlgTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensWithTextsAndCurrentTags();
    void results_data();
    void results();
    void tagFieldRule_data();
    void tagFieldRule();
    void typingStopsAtTheLimit();
    void longerTextFromTheCallerIsKeptWhole();
};

void AddTagsDlgTest::opensWithTextsAndCurrentTags() {
    CAddTagsDlg dlg;
    dlg.tags = u"lab;rack3;";
    WhenModal<CAddTagsDlg>([](CAddTagsDlg* d) {
        QCOMPARE(d->windowTitle(), u"Add Tags"_s);
        QCOMPARE(d->Control<QLabel>(IDC_ADD_TAGS_PROMPT)->text(),
                 u"Adding tags to devices to make them easier to search."_s);
        QCOMPARE(d->Control<QLabel>(IDC_ADD_TAGS_LABEL)->text(), u"Tags"_s);
        QCOMPARE(d->Control<QPushButton>(IDC_ADD_TAGS_SAVE)->text(), u"&Save"_s);
        QCOMPARE(d->Control<QPushButton>(IDC_ADD_TAGS_CANCEL)->text(), u"&Cancel"_s);
        QCOMPARE(TagsField(d)->text(), u"lab;rack3;"_s);
        QCOMPARE(d->focusWidget(), TagsField(d));
        // Something has to close the dialog here, or DoModal below would not return.
        PressKey(d, Qt::Key_Escape);
    });
    QCOMPARE(dlg.DoModal(), IDCANCEL);
}

void AddTagsDlgTest::results_data() {
    // Comes first because it declares the columns. The rows below stream their values in the same
    // order, `how` and then `expected`.
    AddEndingColumnsAndCancelRows();
    QTest::newRow("Save") << u"save"_s << IDOK;
    QTest::newRow("Enter in the field") << u"enter"_s << IDOK;
    // The Cancel button ends with 0, while Escape in the test above gives IDCANCEL, so only IDOK
    // means that the tags were accepted.
    QTest::newRow("Enter on Cancel") << u"enter-cancel"_s << 0;
    QTest::newRow("Cancel") << u"cancel"_s << 0;
}

void AddTagsDlgTest::results() {
    QFETCH(QString, how);
    QFETCH(int, expected);
    CAddTagsDlg dlg;
    dlg.tags = u"lab;";
    WhenModal<CAddTagsDlg>([how](CAddTagsDlg* d) {
        // The field opens with its text selected. Without End the "x" would replace "lab;" and
        // leave "x;" instead of starting a second tag.
        QTest::keyClick(TagsField(d), Qt::Key_End);
        TypeText(TagsField(d), u"x"_s);
        QCOMPARE(TagsField(d)->text(), u"lab;x;"_s);
        if (how == u"save") {
            QTest::mouseClick(d->Control<QPushButton>(IDC_ADD_TAGS_SAVE), Qt::LeftButton);
        } else if (how == u"enter-cancel") {
            // Return acts on the focused control: in the field it saves, on this button it
            // cancels.
            d->Control<QPushButton>(IDC_ADD_TAGS_CANCEL)->setFocus();
            PressKey(d, Qt::Key_Return);
        } else if (how == u"cancel") {
            QTest::mouseClick(d->Control<QPushButton>(IDC_ADD_TAGS_CANCEL), Qt::LeftButton);
        } else {
            // Takes "enter" and the endings that come from the shared rows.
            EndDialog(d, how);
        }
    });
    QCOMPARE(dlg.DoModal(), expected);
    if (expected == IDOK) {
        QCOMPARE(dlg.tags, u"lab;x;");
    }
}

// Steps on the field, which opens with `initial` selected: plain text is typed, the steps in angle
// brackets are keys.
void AddTagsDlgTest::tagFieldRule_data() {
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("caret");
    // "a" becomes "a;" with the caret still at 1, before the added ";". So "b" joins the same tag:
    // "ab;", caret 2.
    QTest::newRow("a then b into an empty field")
        << QString() << QStringList{u"a"_s, u"b"_s} << u"ab;"_s << 2;
    // End moves the caret past the kept ";", to 4. The five characters of "rack3" then form a new
    // tag and leave the caret at 9.
    QTest::newRow("next tag after End")
        << QString() << QStringList{u"lab"_s, u"<end>"_s, u"rack3"_s} << u"lab;rack3;"_s << 9;
    // The caret is at 3 when the ";" is typed, so it goes in before the kept one and both stay.
    QTest::newRow("a typed ; before the kept one")
        << QString() << QStringList{u"lab;"_s} << u"lab;;"_s << 4;
    QTest::newRow("typing in the middle appends nothing")
        << u"lab;"_s << QStringList{u"<home>"_s, u"x"_s} << u"xlab;"_s << 1;
    QTest::newRow("typing after a caller's text")
        << u"lab"_s << QStringList{u"<end>"_s, u"x"_s} << u"labx;"_s << 4;
    QTest::newRow("typing on opening replaces the selected text")
        << u"lab;"_s << QStringList{u"x"_s} << u"x;"_s << 1;
    // Empty text gets no ";", otherwise the field could not be cleared.
    QTest::newRow("emptying leaves the field empty")
        << QString() << QStringList{u"a"_s, u"<select-all>"_s, u"<backspace>"_s} << QString() << 0;
    // End puts the caret at 3 and Backspace removes the ";". It returns behind the caret, now at
    // 2, so a further Backspace would reach the "b".
    QTest::newRow("deleting the kept ; at the end brings it back")
        << QString() << QStringList{u"ab"_s, u"<end>"_s, u"<backspace>"_s} << u"ab;"_s << 2;
    // From 8, four steps left select "old;", the ";" included. Typing "n" gives "lab;n;", and the
    // rest goes in before the ";" up to caret 7.
    QTest::newRow("replacing a selection that reaches the end")
        << u"lab;old;"_s << QStringList{u"<end>"_s,        u"<shift-left>"_s, u"<shift-left>"_s,
                                        u"<shift-left>"_s, u"<shift-left>"_s, u"new"_s}
        << u"lab;new;"_s << 7;
}

void AddTagsDlgTest::tagFieldRule() {
    QFETCH(QString, initial);
    QFETCH(QStringList, steps);
    QFETCH(QString, expected);
    QFETCH(int, caret);
    CAddTagsDlg dlg;
    dlg.tags = initial.toStdU16String();
    WhenModal<CAddTagsDlg>([&](CAddTagsDlg* d) {
        QLineEdit* field = TagsField(d);
        // A step that is not a key of this map is typed letter by letter, so a new key name must
        // be added here before a row uses it.
        const QMap<QString, std::pair<Qt::Key, Qt::KeyboardModifiers>> keys{
            {u"<end>"_s, {Qt::Key_End, Qt::NoModifier}},
            {u"<home>"_s, {Qt::Key_Home, Qt::NoModifier}},
            {u"<left>"_s, {Qt::Key_Left, Qt::NoModifier}},
            {u"<shift-left>"_s, {Qt::Key_Left, Qt::ShiftModifier}},
            {u"<backspace>"_s, {Qt::Key_Backspace, Qt::NoModifier}},
            {u"<select-all>"_s, {Qt::Key_A, Qt::ControlModifier}},
        };
        for (const QString& step : steps) {
            if (const auto key = keys.find(step); key != keys.end()) {
                QTest::keyClick(field, key->first, key->second);
            } else {
                TypeText(field, step);
            }
        }
        QCOMPARE(field->text(), expected);
        // The text alone would not show whether the next character extends the last tag or starts
        // a new one.
        QCOMPARE(field->cursorPosition(), caret);
        QTest::mouseClick(d->Control<QPushButton>(IDC_ADD_TAGS_SAVE), Qt::LeftButton);
    });
    QCOMPARE(dlg.DoModal(), IDOK);
    QCOMPARE(QString::fromStdU16String(dlg.tags), expected);
}

void AddTagsDlgTest::typingStopsAtTheLimit() {
    CAddTagsDlg dlg;
    WhenModal<CAddTagsDlg>([](CAddTagsDlg* d) {
        QLineEdit* field = TagsField(d);
        TypeText(field, QString(160, u'x'));
        // The kept ";" counts: 149 typed characters and it make the 150.
        QCOMPARE(field->text(), QString(149, u'x') + u';');
        // A paste that would overflow is refused whole.
        field->insert(u"yy"_s);
        QCOMPARE(field->text(), QString(149, u'x') + u';');
        // Shortening makes room again.
        QTest::keyClick(field, Qt::Key_Backspace);
        // One x is gone, so there is room for one character: the first "z" fills it and the second
        // is refused, 148 + 1 + 1 = 150.
        TypeText(field, u"zz"_s);
        QCOMPARE(field->text(), QString(148, u'x') + u"z;"_s);
        PressKey(d, Qt::Key_Return);
    });
    QCOMPARE(dlg.DoModal(), IDOK);
    // The limit therefore counts the closing ";" as well as the typed characters.
    QCOMPARE(dlg.tags.size(), std::size_t{CAddTagsDlg::kMaxTypedTagCharacters});
}

// A device added by hand can carry a longer tag text (Add Device has no limit); opening and saving
// it must not cut it down.
void AddTagsDlgTest::longerTextFromTheCallerIsKeptWhole() {
    // 201 characters, well past the 150 that typing may reach.
    const QString longTags = QString(200, u't') + u';';
    CAddTagsDlg dlg;
    dlg.tags = longTags.toStdU16String();
    WhenModal<CAddTagsDlg>([&](CAddTagsDlg* d) {
        QLineEdit* field = TagsField(d);
        QCOMPARE(field->text(), longTags);
        QTest::keyClick(field, Qt::Key_End);
        TypeText(field, u"more"_s);
        QCOMPARE(field->text(), longTags);
        // The first Backspace takes the kept ";", which the tag rule puts back at once.
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(field->text(), QString(199, u't') + u';');
        // 200 characters are still over the limit. Text that is too long can be shortened but not
        // extended.
        TypeText(field, u"x"_s);
        QCOMPARE(field->text(), QString(199, u't') + u';');
        PressKey(d, Qt::Key_Escape);
    });
    QCOMPARE(dlg.DoModal(), IDCANCEL);

    // The first dialog was cancelled, so saving untouched text needs a second one.
    CAddTagsDlg unchanged;
    unchanged.tags = longTags.toStdU16String();
    WhenModal<CAddTagsDlg>([](CAddTagsDlg* d) { PressKey(d, Qt::Key_Return); });
    QCOMPARE(unchanged.DoModal(), IDOK);
    QCOMPARE(QString::fromStdU16String(unchanged.tags), longTags);
}

}  // namespace zelvar::test

// Supplies main(), so this test builds as a program of its own. The .moc include below is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(zelvar::test::AddTagsDlgTest)
#include "add_tags_dlg_test.moc"
