/*
 * Checks that the dialogs place their controls where their templates say, once dialog units are
 * turned into pixels. Make pairs a dialog with its template, and the main test walks the
 * template's controls and compares each one that has an id with the widget of that id. No dialog
 * is shown: the controls exist as soon as the constructor has run.
 */
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "res/dialogs/DialogResourceIds.h"
#include "res/dialogs/DialogTemplates.h"
#include "ui/dialogs/CAddDeviceDlg.h"
#include "ui/dialogs/CAddTagsDlg.h"
#include "ui/dialogs/CDeleteDeviceDlg.h"
#include "ui/dialogs/CDeviceInfoDlg.h"
#include "ui/dialogs/CFailDeviceListDlg.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

namespace {

// Owns the dialog but only points to the template, which must outlive it.
struct Made {
    std::unique_ptr<TemplateDialog> dialog;
    const DialogTemplate* dialogTemplate;
};

Made Make(int id) {
    switch (id) {
        case IDD_ADD_DEVICE:
            return {std::make_unique<CAddDeviceDlg>(), &AddDeviceTemplate()};
        case IDD_DELETE_DEVICE:
            return {std::make_unique<CDeleteDeviceDlg>(u"SN1", 0), &DeleteDeviceTemplate()};
        case IDD_DEVICE_INFO:
            return {std::make_unique<CDeviceInfoDlg>(), &DeviceInfoTemplate()};
        case IDD_FAIL_DEVICE_LIST:
            return {std::make_unique<CFailDeviceListDlg>(), &FailDeviceListTemplate()};
        // Any id without a case of its own gets Add Tags, so a new dialog needs a case here as
        // well as a data row.
        default:
            return {std::make_unique<CAddTagsDlg>(), &AddTagsTemplate()};
    }
}

}  // namespace

class DialogLayoutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void controlsAtTheirConvertedPlaces_data();
    void controlsAtTheirConvertedPlaces();
    void dialogUnitsRoundToNearestPixel();
};

void DialogLayoutTest::controlsAtTheirConvertedPlaces_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QSize>("clientSize");
    QTest::newRow("Add Device") << int(IDD_ADD_DEVICE) << QSize(430, 414);
    QTest::newRow("Delete Device") << int(IDD_DELETE_DEVICE) << QSize(378, 130);
    QTest::newRow("Device Information") << int(IDD_DEVICE_INFO) << QSize(522, 372);
    QTest::newRow("failed devices") << int(IDD_FAIL_DEVICE_LIST) << QSize(440, 440);
    QTest::newRow("Add Tags") << int(IDD_ADD_TAGS) << QSize(618, 204);
}

void DialogLayoutTest::controlsAtTheirConvertedPlaces() {
    QFETCH(int, id);
    QFETCH(QSize, clientSize);
    const Made made = Make(id);
    const TemplateDialog& dialog = *made.dialog;
    QCOMPARE(dialog.size(), clientSize);
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(dialog.minimumSize(), clientSize);
    QCOMPARE(dialog.maximumSize(), clientSize);

    const QString face = u"Century Gothic"_s;
    // Where the font is not installed the application's own family is expected, so the test does
    // not depend on the machine's fonts.
    const QString family = QFontDatabase::hasFamily(face) ? face : QApplication::font().family();
    QCOMPARE(dialog.font().family(), family);
    QCOMPARE(dialog.font().pointSize(), 10);

    for (const ControlTemplate& control : made.dialogTemplate->controls) {
        // Controls with id -1 are passed over, so their places are not checked.
        if (control.id == -1) {
            continue;
        }
        const QWidget* widget = dialog.Control(control.id);
        QVERIFY2(widget != nullptr, qPrintable(QString::number(control.id)));
        const int x = control.x * 2;
        // A vertical unit is 17/8 of a pixel. Adding 4, half the divisor, makes the integer
        // division round to the nearest pixel: 12 units give 208 / 8 = 26.
        const int y = (control.y * 17 + 4) / 8;
        const int width = control.cx * 2;
        QCOMPARE(widget->pos(), QPoint(x, y));
        QCOMPARE(widget->width(), width);
        // In a Win32 template the height of a combo box includes its drop-down list, so it does
        // not describe the closed box.
        if (qobject_cast<const QComboBox*>(widget) == nullptr) {
            QCOMPARE(widget->height(), (control.cy * 17 + 4) / 8);
        }
        if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
            QVERIFY(!button->isDefault());
            // Qt turns autoDefault on for push buttons inside a QDialog, so it has to be switched
            // off explicitly.
            QVERIFY(!button->autoDefault());
        }
    }
}

// Literal rectangles check the conversion without the formula that the test above relies on.
void DialogLayoutTest::dialogUnitsRoundToNearestPixel() {
    CAddDeviceDlg dlg;
    // 45 * 17 / 8 = 95.625 and 12 * 17 / 8 = 25.5: both round up.
    QCOMPARE(dlg.Control(IDC_ADD_DEVICE_SERIAL)->geometry(), QRect(36, 96, 350, 26));
    // 33 * 17 / 8 = 70.125 rounds down.
    QCOMPARE(dlg.Control(IDC_ADD_DEVICE_SERIAL_LABEL)->geometry(), QRect(36, 70, 96, 17));
}

}  // namespace zelvar::test

QTEST_MAIN(zelvar::test::DialogLayoutTest)
#include "dialog_layout_test.moc"
