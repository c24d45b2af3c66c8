/*
 * Checks what the Device Information dialog shows for a full record, for one built by the Add
 * Device dialog and for no record, and how it ends. Data goes in before DoModal, through SetDevice
 * or straight into the tags member, and the lambda reads the labels by resource id while the
 * dialog is open. Two values are not shown as they were given: the serial number gets a "#" in
 * front, and the image version follows from the agent version. Long tags are broken into lines to
 * fit their label.
 */
#include <QLabel>
#include <QTest>

#include "devices/DeviceInfo.h"
#include "res/dialogs/DialogResourceIds.h"
#include "tests/support/DialogTestSupport.h"
#include "tests/support/ModalDriver.h"
#include "ui/dialogs/CAddDeviceDlg.h"
#include "ui/dialogs/CDeviceInfoDlg.h"
#include "ui/dialogs/DialogResult.h"
#include "ui/dialogs/WrapTextToWidth.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

namespace {

QString LabelText(const CDeviceInfoDlg* dlg, int id) { return dlg->Control<QLabel>(id)->text(); }

}  // namespace

class DeviceInfoDlgTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void labelsAndValues();
    void deviceAddedByHand_data();
    void deviceAddedByHand();
    void emptyRecord();
    void longTagsAreWrapped();
    void results_data();
    void results();
};

void DeviceInfoDlgTest::labelsAndValues() {
    CDeviceInfoDlg dlg;
    // Designated initialisers must keep the order in which DeviceInfo declares its fields. No
    // image version is given here, yet the dialog is expected to show "v2".
    dlg.SetDevice(DeviceInfo{.sn = u"A1",
                             .tags = u"lab;rack3;",
                             .ip = u"192.168.0.9",
                             .agentVersion = u"2.3.4",
                             .model = u"ZX-2",
                             .manufacturer = u"Zelvar"});
    WhenModal<CDeviceInfoDlg>([](CDeviceInfoDlg* d) {
        QCOMPARE(d->windowTitle(), u"Device Information"_s);
        QCOMPARE(LabelText(d, IDC_INFO_SERIAL_LABEL), u"Serial Number:"_s);
        QCOMPARE(LabelText(d, IDC_INFO_IP_LABEL), u"IP:"_s);
        QCOMPARE(LabelText(d, IDC_INFO_TAGS_LABEL), u"Tags:"_s);
        QCOMPARE(LabelText(d, IDC_INFO_MANUFACTURER_LABEL), u"Manufacturer:"_s);
        QCOMPARE(LabelText(d, IDC_INFO_MODEL_LABEL), u"Model:"_s);
        QCOMPARE(LabelText(d, IDC_INFO_AGENT_VERSION_LABEL), u"Agent Version:"_s);
        QCOMPARE(LabelText(d, IDC_INFO_IMAGE_VERSION_LABEL), u"Image Version:"_s);
        QCOMPARE(LabelText(d, IDC_INFO_SERIAL), u"#A1"_s);
        QCOMPARE(LabelText(d, IDC_INFO_IP), u"192.168.0.9"_s);
        QCOMPARE(LabelText(d, IDC_INFO_MANUFACTURER), u"Zelvar"_s);
        QCOMPARE(LabelText(d, IDC_INFO_MODEL), u"ZX-2"_s);
        QCOMPARE(LabelText(d, IDC_INFO_AGENT_VERSION), u"2.3.4"_s);
        QCOMPARE(LabelText(d, IDC_INFO_IMAGE_VERSION), u"v2"_s);
        QCOMPARE(LabelText(d, IDC_INFO_TAGS), u"lab;rack3;"_s);
        PressKey(d, Qt::Key_Escape);
    });
    QCOMPARE(dlg.DoModal(), IDCANCEL);
}

void DeviceInfoDlgTest::deviceAddedByHand_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("agentVersion");
    QTest::addColumn<QString>("imageVersion");
    // Choosing "v1" leaves the agent version empty, and the dialog reads that back as "v1".
    QTest::newRow("v1") << u"v1"_s << QString() << u"v1"_s;
    // Choosing "v2" gives a record whose agent version is a single blank. That is enough for "v2",
    // so trimming the value on the way would turn it into "v1".
    QTest::newRow("v2") << u"v2"_s << u" "_s << u"v2"_s;
}

void DeviceInfoDlgTest::deviceAddedByHand() {
    QFETCH(QString, chosen);
    QFETCH(QString, agentVersion);
    QFETCH(QString, imageVersion);
    // The record as the Add Device command makes it from what the user entered.
    CAddDeviceDlg add;
    add.serialNumber = u"SN0042";
    add.ipAddress = u"10.0.0.7";
    add.tags = u"lab;";
    add.imageVersion = chosen.toStdU16String();
    CDeviceInfoDlg dlg;
    // The Add Device dialog is never opened. Its members are filled directly and GetDeviceInfo
    // builds the record from them.
    dlg.SetDevice(add.GetDeviceInfo());
    WhenModal<CDeviceInfoDlg>([&](CDeviceInfoDlg* d) {
        QCOMPARE(LabelText(d, IDC_INFO_SERIAL), u"#SN0042"_s);
        QCOMPARE(LabelText(d, IDC_INFO_IP), u"10.0.0.7"_s);
        QCOMPARE(LabelText(d, IDC_INFO_TAGS), u"lab;"_s);
        // Nothing was entered for the manufacturer or the model, so their labels must be blank.
        QCOMPARE(LabelText(d, IDC_INFO_MANUFACTURER), QString());
        QCOMPARE(LabelText(d, IDC_INFO_MODEL), QString());
        QCOMPARE(LabelText(d, IDC_INFO_AGENT_VERSION), agentVersion);
        QCOMPARE(LabelText(d, IDC_INFO_IMAGE_VERSION), imageVersion);
        // Return ends this dialog with IDOK, where Escape in the other tests gives IDCANCEL.
        PressKey(d, Qt::Key_Return);
    });
    QCOMPARE(dlg.DoModal(), IDOK);
}

// A serial number with no record: every value label is replaced, by empty texts and "v1".
void DeviceInfoDlgTest::emptyRecord() {
    CDeviceInfoDlg dlg;
    WhenModal<CDeviceInfoDlg>([](CDeviceInfoDlg* d) {
        // The "#" is put in front even when the serial number is empty.
        QCOMPARE(LabelText(d, IDC_INFO_SERIAL), u"#"_s);
        // Serial number and image version are checked apart from these five, because they still
        // show something for an empty record.
        for (const int id : {IDC_INFO_IP, IDC_INFO_TAGS, IDC_INFO_MANUFACTURER, IDC_INFO_MODEL,
                             IDC_INFO_AGENT_VERSION}) {
            QCOMPARE(LabelText(d, id), QString());
        }
        QCOMPARE(LabelText(d, IDC_INFO_IMAGE_VERSION), u"v1"_s);
        PressKey(d, Qt::Key_Escape);
    });
    QCOMPARE(dlg.DoModal(), IDCANCEL);
}

void DeviceInfoDlgTest::longTagsAreWrapped() {
    QString tags;
    // Ten tags of 6 characters and thirty of 7 make 270 characters without a blank, so the
    // wrapping cannot rely on spaces.
    for (int i = 0; i < 40; ++i) {
        tags += u"rack%1;"_s.arg(i);
    }
    CDeviceInfoDlg dlg;
    dlg.tags = tags.toStdU16String();
    WhenModal<CDeviceInfoDlg>([&](CDeviceInfoDlg* d) {
        auto* label = d->Control<QLabel>(IDC_INFO_TAGS);
        // The expected text is worked out on the dialog's own label, so the test does not fix
        // where the lines break.
        const QString wrapped = WrapTextToWidth(tags, label);
        // Without this check a text that fitted on one line would pass the two comparisons below
        // and prove nothing about wrapping.
        QVERIFY(wrapped.contains(u"\n\r"_s));
        // On screen the lines are split by LF alone; nothing of the tags is lost.
        QCOMPARE(label->text(), QString(wrapped).replace(u"\n\r"_s, u"\n"_s));
        // text() returns a copy, so removing the line breaks here leaves the label as it is.
        QCOMPARE(label->text().remove(u'\n'), tags);
        PressKey(d, Qt::Key_Escape);
    });
    QCOMPARE(dlg.DoModal(), IDCANCEL);
}

void DeviceInfoDlgTest::results_data() {
    AddEndingColumnsAndCancelRows();
    // Return is the only ending added here with IDOK; the shared helper brings the cancelling
    // rows.
    QTest::newRow("Enter") << u"enter"_s << IDOK;
}

void DeviceInfoDlgTest::results() {
    QFETCH(QString, how);
    QFETCH(int, expected);
    CDeviceInfoDlg dlg;
    WhenModal<CDeviceInfoDlg>([how](CDeviceInfoDlg* d) { EndDialog(d, how); });
    QCOMPARE(dlg.DoModal(), expected);
}

}  // namespace zelvar::test

QTEST_MAIN(zelvar::test::DeviceInfoDlgTest)
#include "device_info_dlg_test.moc"
