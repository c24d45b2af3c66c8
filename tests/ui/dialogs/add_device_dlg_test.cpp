/*
 * Drives the add-device dialog with simulated keys and clicks, and checks what it shows, which
 * entries it accepts and what it hands back. Each test builds the dialog, registers a callback
 * with WhenModal and then calls DoModal, during which the callback runs against the open dialog.
 * The callback has to end the dialog, by Escape, Cancel or an accepted entry, for DoModal to
 * return. The return code and the dialog's public fields are then compared outside the callback.
 * By default a failed check inside a callback leaves only that callback, not the test around it.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTest>

#include "devices/DeviceInfo.h"
#include "res/dialogs/DialogResourceIds.h"
#include "tests/support/DialogTestSupport.h"
#include "tests/support/ModalDriver.h"
#include "ui/dialogs/CAddDeviceDlg.h"
#include "ui/dialogs/DialogResult.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

namespace {

QLineEdit* Field(const CAddDeviceDlg* dlg, int id) { return dlg->Control<QLineEdit>(id); }

QPushButton* AddButton(const CAddDeviceDlg* dlg) {
    return dlg->Control<QPushButton>(IDC_ADD_DEVICE_ADD);
}

// Clicks into a field (giving it the focus) and types.
void TypeInto(CAddDeviceDlg* dlg, int id, const QString& text) {
    QLineEdit* field = Field(dlg, id);
    // The focus stays here after typing, so a PressKey that follows acts on this field; the rows
    // that end the dialog with Enter rely on that.
    field->setFocus();
    TypeText(field, text);
}

}  // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills the table for
// the slot of the same name without the suffix, which then runs once per row, so the two names
// must be changed together.
class AddDeviceDlgTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensWithTextsV2AndDisabledAdd();
    void results_data();
    void results();
    void addButtonFollowsBothFields_data();
    void addButtonFollowsBothFields();
    void enterWithAddDisabledDoesNothing();
    void ipFilter_data();
    void ipFilter();
    void ipValidation_data();
    void ipValidation();
    void imageVersion_data();
    void imageVersion();
    void tagsFieldKeepsSemicolon();
    void tabOrderFollowsTemplate();
};

// Checks the state before any input: v2 is preselected although v1 is listed first, and Add is
// disabled because both required fields are empty.
void AddDeviceDlgTest::opensWithTextsV2AndDisabledAdd() {
    CAddDeviceDlg dlg;
    WhenModal<CAddDeviceDlg>([](CAddDeviceDlg* d) {
        QCOMPARE(d->windowTitle(), u"Add Device"_s);
        QCOMPARE(d->Control<QLabel>(IDC_ADD_DEVICE_PROMPT)->text(),
                 u"Please enter serial number and IP to add a new device."_s);
        QCOMPARE(d->Control<QLabel>(IDC_ADD_DEVICE_SERIAL_LABEL)->text(), u"Serial Number:"_s);
        QCOMPARE(d->Control<QLabel>(IDC_ADD_DEVICE_IP_LABEL)->text(), u"IP:"_s);
        QCOMPARE(d->Control<QLabel>(IDC_ADD_DEVICE_TAGS_LABEL)->text(), u"Tags:"_s);
        QCOMPARE(d->Control<QLabel>(IDC_ADD_DEVICE_IMAGE_LABEL)->text(), u"Image Version:"_s);
        QCOMPARE(AddButton(d)->text(), u"&Add"_s);
        QCOMPARE(d->Control<QPushButton>(IDC_ADD_DEVICE_CANCEL)->text(), u"&Cancel"_s);
        QVERIFY(!AddButton(d)->isEnabled());
        auto* combo = d->Control<QComboBox>(IDC_ADD_DEVICE_IMAGE_VERSION);
        QVERIFY(combo->isEditable());
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(0), u"v1"_s);
        QCOMPARE(combo->itemText(1), u"v2"_s);
        QCOMPARE(combo->currentText(), u"v2"_s);
        QCOMPARE(d->focusWidget(), Field(d, IDC_ADD_DEVICE_SERIAL));
        // Escape makes DoModal return IDCANCEL, whereas the Cancel button makes it return 0; the
        // tests keep the two apart.
        PressKey(d, Qt::Key_Escape);
    });
    QCOMPARE(dlg.DoModal(), IDCANCEL);
}

// How the dialog ends, with a valid entry in place.
void AddDeviceDlgTest::results_data() {
    // This shared helper has to come first: it supplies the "how" and "expected" columns that the
    // rows below fill and results() fetches.
    AddEndingColumnsAndCancelRows();
    QTest::newRow("Add button") << u"add"_s << IDOK;
    QTest::newRow("Enter in a field") << u"enter"_s << IDOK;
    QTest::newRow("Enter in the combo box") << u"enter-combo"_s << IDOK;
    QTest::newRow("Cancel button") << u"cancel"_s << 0;
}

// Every row makes the same valid entry and differs only in how the dialog is ended. Ways not
// handled here, among them "enter", go to EndDialog while the focus is still in the tags field.
void AddDeviceDlgTest::results() {
    QFETCH(QString, how);
    QFETCH(int, expected);
    CAddDeviceDlg dlg;
    WhenModal<CAddDeviceDlg>([how](CAddDeviceDlg* d) {
        TypeInto(d, IDC_ADD_DEVICE_SERIAL, u"SN0042"_s);
        TypeInto(d, IDC_ADD_DEVICE_IP, u"10.0.0.1"_s);
        TypeInto(d, IDC_ADD_DEVICE_TAGS, u"lab"_s);
        QVERIFY(AddButton(d)->isEnabled());
        if (how == u"add") {
            QTest::mouseClick(AddButton(d), Qt::LeftButton);
        } else if (how == u"enter-combo") {
            d->Control<QComboBox>(IDC_ADD_DEVICE_IMAGE_VERSION)->setFocus();
            // The keypad's Enter is a different key code from Return, so this row also covers the
            // second key, pressed while the combo box has the focus.
            PressKey(d, Qt::Key_Enter, Qt::KeypadModifier);
        } else if (how == u"cancel") {
            QTest::mouseClick(d->Control<QPushButton>(IDC_ADD_DEVICE_CANCEL), Qt::LeftButton);
        } else {
            EndDialog(d, how);
        }
    });
    QCOMPARE(dlg.DoModal(), expected);
    if (expected == IDOK) {
        QCOMPARE(dlg.serialNumber, u"SN0042");
        QCOMPARE(dlg.ipAddress, u"10.0.0.1");
        // "lab" was typed without a semicolon; the tags field adds the closing one itself.
        QCOMPARE(dlg.tags, u"lab;");
        QCOMPARE(dlg.imageVersion, u"v2");
    }
}

void AddDeviceDlgTest::addButtonFollowsBothFields_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<int>("clear");  // field emptied afterwards, or 0
    QTest::addColumn<bool>("enabled");
    QTest::newRow("nothing") << QString() << QString() << 0 << false;
    QTest::newRow("serial alone") << u"SN1"_s << QString() << 0 << false;
    QTest::newRow("IP alone") << QString() << u"10.0.0.1"_s << 0 << false;
    QTest::newRow("both") << u"SN1"_s << u"10.0.0.1"_s << 0 << true;
    // The filter removes the "x" as it is typed, so the IP field is empty again and Add stays
    // disabled.
    QTest::newRow("IP made only of bad characters") << u"SN1"_s << u"x"_s << 0 << false;
    QTest::newRow("both, serial cleared")
        << u"SN1"_s << u"10.0.0.1"_s << int(IDC_ADD_DEVICE_SERIAL) << false;
    QTest::newRow("both, IP cleared")
        << u"SN1"_s << u"10.0.0.1"_s << int(IDC_ADD_DEVICE_IP) << false;
}

// Add must be enabled exactly while both fields hold text, so the rows also take text away again
// after Add has been enabled.
void AddDeviceDlgTest::addButtonFollowsBothFields() {
    QFETCH(QString, serial);
    QFETCH(QString, ip);
    QFETCH(int, clear);
    QFETCH(bool, enabled);
    CAddDeviceDlg dlg;
    WhenModal<CAddDeviceDlg>([&](CAddDeviceDlg* d) {
        TypeInto(d, IDC_ADD_DEVICE_SERIAL, serial);
        TypeInto(d, IDC_ADD_DEVICE_IP, ip);
        if (clear != 0) {
            // Emptied with keys rather than setText, the way a user does it; the check below
            // proves that the keys reached this field.
            Field(d, clear)->setFocus();
            PressKey(d, Qt::Key_A, Qt::ControlModifier);
            PressKey(d, Qt::Key_Backspace);
            QVERIFY(Field(d, clear)->text().isEmpty());
        }
        QCOMPARE(AddButton(d)->isEnabled(), enabled);
        PressKey(d, Qt::Key_Escape);
    });
    QCOMPARE(dlg.DoModal(), IDCANCEL);
}

// With the serial number missing, Return must neither close the dialog nor start the address
// check. The dialog still being the active modal widget shows that no message box opened on top of
// it.
void AddDeviceDlgTest::enterWithAddDisabledDoesNothing() {
    CAddDeviceDlg dlg;
    WhenModal<CAddDeviceDlg>([](CAddDeviceDlg* d) {
        TypeInto(d, IDC_ADD_DEVICE_IP, u"10.0.0.1"_s);
        PressKey(d, Qt::Key_Return);
        QVERIFY(d->isVisible());
        QVERIFY(QApplication::activeModalWidget() == d);  // no error box either
        QTest::mouseClick(d->Control<QPushButton>(IDC_ADD_DEVICE_CANCEL), Qt::LeftButton);
    });
    QCOMPARE(dlg.DoModal(), 0);
    // An address was typed, but leaving through Cancel does not copy it to the result.
    QVERIFY(dlg.ipAddress.empty());
}

// Keys typed into the IP field, from an empty field; "<home>" and "<right>" move the caret.
void AddDeviceDlgTest::ipFilter_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("expected");
    QTest::newRow("address") << QStringList{u"10.0.0.1"_s} << u"10.0.0.1"_s;
    QTest::newRow("letter typed at the end") << QStringList{u"10a.0.0.1"_s} << u"10.0.0.1"_s;
    // The caret moves to position 2, so the letter briefly makes "10a.0.0.1" before it is removed.
    QTest::newRow("letter typed in the middle")
        << QStringList{u"10.0.0.1"_s, u"<home>"_s, u"<right>"_s, u"<right>"_s, u"a"_s}
        << u"10.0.0.1"_s;
    // The paste leaves the caret after "3", which is allowed, so both "x" stay. Typing another "x"
    // puts a bad character before the caret, and all three are removed: "1x2x3x" becomes "123".
    QTest::newRow("every occurrence goes") << QStringList{u"<insert>1x2x3"_s, u"x"_s} << u"123"_s;
    QTest::newRow("only the character before the caret is examined")
        << QStringList{u"<insert>1x2"_s} << u"1x2"_s;
    // The caret stands after "y", so only "y" is removed; "X" is a bad character too but is not
    // looked at.
    QTest::newRow("the same letter only") << QStringList{u"<insert>1X2y"_s} << u"1X2"_s;
    QTest::newRow("blank") << QStringList{u"10.0.0.1 "_s} << u"10.0.0.1"_s;
    QTest::newRow("comma and minus") << QStringList{u"1,2-3"_s} << u"123"_s;
    // Only ASCII digits count: the Arabic-Indic one and the fullwidth two are both dropped.
    QTest::newRow("non-ASCII digit") << QStringList{u"1\u0661\uff12."_s} << u"1."_s;
    // The emoji takes two UTF-16 units. Both halves must go, at both places, or a lone surrogate
    // would be left in the field.
    QTest::newRow("character outside the BMP")
        << QStringList{u"<insert>1\U0001F600.\U0001F600"_s} << u"1."_s;
    // The filter looks at characters, not at the form of the address; ipValidation covers the
    // form.
    QTest::newRow("dots and digits only") << QStringList{u"..00..99"_s} << u"..00..99"_s;
}

void AddDeviceDlgTest::ipFilter() {
    QFETCH(QStringList, steps);
    QFETCH(QString, expected);
    CAddDeviceDlg dlg;
    WhenModal<CAddDeviceDlg>([&](CAddDeviceDlg* d) {
        QLineEdit* field = Field(d, IDC_ADD_DEVICE_IP);
        field->setFocus();
        for (const QString& step : steps) {
            if (step == u"<home>") {
                QTest::keyClick(field, Qt::Key_Home);
            } else if (step == u"<right>") {
                QTest::keyClick(field, Qt::Key_Right);
            } else if (step.startsWith(u"<insert>")) {
                // The marker "<insert>" is 8 characters long; the rest of the step is the pasted
                // text.
                field->insert(step.mid(8));  // a paste: several characters in one change
            } else {
                TypeText(field, step);
            }
        }
        QCOMPARE(field->text(), expected);
        // The caret ends up behind the last character even when a letter was removed from the
        // middle: in that row it goes from position 3 to 8.
        QCOMPARE(field->cursorPosition(), int(expected.size()));
        PressKey(d, Qt::Key_Escape);
    });
    QCOMPARE(dlg.DoModal(), IDCANCEL);
}

void AddDeviceDlgTest::ipValidation_data() {
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("byEnter");  // Enter in the field instead of the Add button
    QTest::addColumn<bool>("accepted");
    QTest::newRow("10.0.0.1") << u"10.0.0.1"_s << false << true;
    QTest::newRow("10.0.0.1 by Enter") << u"10.0.0.1"_s << true << true;
    QTest::newRow("255.255.255.255") << u"255.255.255.255"_s << false << true;
    QTest::newRow("part over 255") << u"192.168.1.300"_s << false << false;
    QTest::newRow("part over 255 by Enter") << u"192.168.1.300"_s << true << false;
    QTest::newRow("three parts") << u"192.168.1"_s << false << false;
    QTest::newRow("five parts") << u"1.2.3.4.5"_s << false << false;
    QTest::newRow("trailing blank") << u"10.0.0.1 "_s << false << false;
    QTest::newRow("leading blank") << u" 10.0.0.1"_s << false << false;
    QTest::newRow("empty part") << u"10..0.1"_s << false << false;
    QTest::newRow("trailing dot") << u"10.0.0.1."_s << false << false;
    QTest::newRow("host name") << u"localhost"_s << false << false;
    QTest::newRow("NUL inside") << QString(
                                       u"10.0.0.1\0"
                                       "5"_s)
                                << false << false;
}

// Puts a text into the IP field, confirms it, and expects either a closed dialog or an error box
// with the dialog still open and its entries untouched.
void AddDeviceDlgTest::ipValidation() {
    QFETCH(QString, ip);
    QFETCH(bool, byEnter);
    QFETCH(bool, accepted);
    CAddDeviceDlg dlg;
    bool boxShown = false;
    QString boxText;
    WhenModal<CAddDeviceDlg>([&](CAddDeviceDlg* d) {
        TypeInto(d, IDC_ADD_DEVICE_SERIAL, u"SN7"_s);
        // This digit is there to enable Add. The replacement below happens with signals blocked,
        // so the dialog does not notice it and Add keeps its state.
        TypeInto(d, IDC_ADD_DEVICE_IP, u"1"_s);
        QVERIFY(AddButton(d)->isEnabled());
        QLineEdit* field = Field(d, IDC_ADD_DEVICE_IP);
        {
            // Blanks, letters and NULs cannot get past the filter by typing; put them in place
            // behind its back, as a text that reached the field some other way.
            const QSignalBlocker blocker(field);
            field->setText(ip);
        }
        // Has to be registered before the click or key press, because the modal box opens and is
        // answered during that call; boxShown is checked right after it.
        if (!accepted) {
            WhenModal<QMessageBox>([&](QMessageBox* box) {
                boxShown = true;
                boxText = box->text();
                QCOMPARE(box->icon(), QMessageBox::Critical);
                box->accept();
            });
        }
        if (byEnter) {
            PressKey(d, Qt::Key_Return);
        } else {
            QTest::mouseClick(AddButton(d), Qt::LeftButton);
        }
        if (!accepted) {
            QVERIFY(boxShown);
            QVERIFY(d->isVisible());
            QCOMPARE(field->text(), ip);
            QCOMPARE(Field(d, IDC_ADD_DEVICE_SERIAL)->text(), u"SN7"_s);
            // A refused entry leaves the dialog open, so it still has to be ended here; an
            // accepted one has already closed it.
            PressKey(d, Qt::Key_Escape);
        }
    });
    const int result = dlg.DoModal();
    QCOMPARE(result, accepted ? IDOK : IDCANCEL);
    if (accepted) {
        QCOMPARE(QString::fromStdU16String(dlg.ipAddress), ip);
    } else {
        QCOMPARE(boxText, u"The IP address is invalid."_s);
        QVERIFY(dlg.ipAddress.empty());
    }
}

// Version 2 means the whole text is "v2" in either case: "V2" counts, "v2 " with a blank does not.
// The text is handed back as typed whatever it is, even when empty.
void AddDeviceDlgTest::imageVersion_data() {
    QTest::addColumn<QString>("typed");  // typed into the combo after clearing it
    QTest::addColumn<bool>("version2");
    QTest::addColumn<QString>("imageVersion");
    QTest::newRow("as opened") << u"<keep>"_s << true << u"v2"_s;
    QTest::newRow("V2") << u"V2"_s << true << u"V2"_s;
    QTest::newRow("v1") << u"v1"_s << false << u"v1"_s;
    QTest::newRow("v3") << u"v3"_s << false << u"v3"_s;
    QTest::newRow("empty") << QString() << false << QString();
    QTest::newRow("v2 with a blank") << u"v2 "_s << false << u"v2 "_s;
}

void AddDeviceDlgTest::imageVersion() {
    QFETCH(QString, typed);
    QFETCH(bool, version2);
    QFETCH(QString, imageVersion);
    CAddDeviceDlg dlg;
    WhenModal<CAddDeviceDlg>([&](CAddDeviceDlg* d) {
        TypeInto(d, IDC_ADD_DEVICE_SERIAL, u"SN9"_s);
        TypeInto(d, IDC_ADD_DEVICE_IP, u"10.1.2.3"_s);
        if (typed != u"<keep>") {
            d->Control<QComboBox>(IDC_ADD_DEVICE_IMAGE_VERSION)->setFocus();
            // Clears the preselected "v2", which would otherwise stay in front of the typed text.
            PressKey(d, Qt::Key_A, Qt::ControlModifier);
            PressKey(d, Qt::Key_Backspace);
            TypeText(FocusTarget(d), typed);
        }
        PressKey(d, Qt::Key_Return);
    });
    QCOMPARE(dlg.DoModal(), IDOK);
    QCOMPARE(QString::fromStdU16String(dlg.imageVersion), imageVersion);
    const DeviceInfo device = dlg.GetDeviceInfo();
    QCOMPARE(IsImageVersion2(device), version2);
    // The device record does not carry the typed version: a version 2 entry becomes a single blank
    // in agentVersion and anything else, "v3" included, an empty string. IsImageVersion2 must
    // agree with that.
    QCOMPARE(device.agentVersion, version2 ? u" " : u"");
    QCOMPARE(device.sn, u"SN9");
    QCOMPARE(device.ip, u"10.1.2.3");
    QVERIFY(device.manufacturer.empty() && device.model.empty() && device.lastActivity.empty());
}

void AddDeviceDlgTest::tagsFieldKeepsSemicolon() {
    CAddDeviceDlg dlg;
    WhenModal<CAddDeviceDlg>([](CAddDeviceDlg* d) {
        TypeInto(d, IDC_ADD_DEVICE_TAGS, u"ab"_s);
        QLineEdit* field = Field(d, IDC_ADD_DEVICE_TAGS);
        QCOMPARE(field->text(), u"ab;"_s);
        // The caret stays in front of the added semicolon, so further typing extends the tag "ab"
        // instead of starting after it.
        QCOMPARE(field->cursorPosition(), 2);
        PressKey(d, Qt::Key_Escape);
    });
    QCOMPARE(dlg.DoModal(), IDCANCEL);
    // The tags are handed over even though Escape ended the dialog, unlike the IP address, which
    // stays empty after Cancel.
    QCOMPARE(dlg.tags, u"ab;");
}

// Add must be enabled for this walk, since Tab skips disabled widgets. The combo box comes last,
// after Cancel.
void AddDeviceDlgTest::tabOrderFollowsTemplate() {
    CAddDeviceDlg dlg;
    QList<QWidget*> visited;
    WhenModal<CAddDeviceDlg>([&](CAddDeviceDlg* d) {
        TypeInto(d, IDC_ADD_DEVICE_SERIAL, u"SN1"_s);
        TypeInto(d, IDC_ADD_DEVICE_IP, u"10.0.0.1"_s);  // enables Add
        Field(d, IDC_ADD_DEVICE_SERIAL)->setFocus();
        for (int i = 0; i < 6; ++i) {
            // Recorded before Tab is pressed, so the first entry is the serial field; the sixth
            // Tab must wrap round to it again.
            visited.append(d->focusWidget());
            PressKey(d, Qt::Key_Tab);
        }
        QCOMPARE(visited,
                 (QList<QWidget*>{Field(d, IDC_ADD_DEVICE_SERIAL), Field(d, IDC_ADD_DEVICE_IP),
                                  Field(d, IDC_ADD_DEVICE_TAGS), AddButton(d),
                                  d->Control<QPushButton>(IDC_ADD_DEVICE_CANCEL),
                                  d->Control<QComboBox>(IDC_ADD_DEVICE_IMAGE_VERSION)}));
        QCOMPARE(d->focusWidget(), Field(d, IDC_ADD_DEVICE_SERIAL));
        PressKey(d, Qt::Key_Escape);
    });
    QCOMPARE(dlg.DoModal(), IDCANCEL);
}

}  // namespace zelvar::test

// The class is declared in a .cpp file, so its moc output has to be included here, after the
// declaration.
QTEST_MAIN(zelvar::test::AddDeviceDlgTest)
#include "add_device_dlg_test.moc"
