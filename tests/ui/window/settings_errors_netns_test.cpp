// The main window with settings that cannot be used: it says so at start, works with its cache,
// and neither scans nor sends a power command with those values. Inside the private network only:
// a scan that was not refused would broadcast.
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/CKavelUtilityDlg.h"
#include "common/Settings.h"
#include "power/PowerRunner.h"
#include "res/ResourceIds.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/CommandTestSupport.h"
#include "tests/support/FakePowerLibrary.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/NetnsQtTest.h"
#include "tests/support/WorkFolderTest.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/CSymbolEdit.h"
#include "ui/widgets/ControlIds.h"
#include "ui/widgets/PictureButton.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

namespace {

constexpr int kTimeoutMs = 10000;

// The status text whole: the line cuts a long one after a whole word and keeps it in the
// tooltip (as plain text made into markup).
QString StatusText(const CKavelUtilityDlg& window) {
    const QLabel* label = FindControl<QLabel>(&window, IDC_STATUS_TEXT);
    if (!label->text().endsWith(QChar(0x2026))) return label->text();
    QTextDocument tip;
    tip.setHtml(label->toolTip());
    const QString whole = tip.toPlainText();
    return whole.startsWith(label->text().chopped(1)) ? whole : label->text();
}

}  // namespace

class SettingsErrorsTest : public WorkFolderTest {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        QVERIFY(MakeFolders());
        unsetenv("ZELVAR_DISCOVERY_PORT");
        StoreInCache({DeviceInfo{.sn = u"A1", .ip = u"127.0.0.1", .agentVersion = u"2.0.1"},
                      DeviceInfo{.sn = u"A2", .tags = u"rack;", .ip = u"127.0.0.2"}});
    }
    void cleanup() {
        unsetenv("ZELVAR_DISCOVERY_PORT");
        RemoveFolders();
    }

    void scanAndPowerCommandsAreOffAndSayWhatToFix_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("where");  // "@" stands for the settings file
        QTest::newRow("file") << u"[discovery]\nport = 0\n"_s << QString()
                              << u"the settings file @ has errors"_s;
        QTest::newRow("environment") << QString() << u"0"_s
                                     << u"the environment variable ZELVAR_DISCOVERY_PORT has an "
                                        "error"_s;
        QTest::newRow("both") << u"[zelvar]\nparallel = 0\n"_s << u"70000"_s
                              << u"the settings have errors in @, ZELVAR_DISCOVERY_PORT"_s;
    }
    void scanAndPowerCommandsAreOffAndSayWhatToFix() {
        QFETCH(QString, file);
        QFETCH(QString, variable);
        QFETCH(QString, where);
        const std::string path = (std::filesystem::current_path() / "zelvar.conf").string();
        if (!file.isEmpty()) std::ofstream(path) << file.toStdString();
        if (!variable.isEmpty()) setenv("ZELVAR_DISCOVERY_PORT", variable.toUtf8().constData(), 1);
        SettingsProblems problems;
        const Settings settings = Settings::Load(SettingsFiles{path, ""}, problems);
        QVERIFY(problems.HasErrors());
        where.replace(u'@', QString::fromStdString(path));

        // The start-up message lists every error.
        int boxes = 0;
        QString boxText;
        WhenModal([](QDialog* dialog) { return qobject_cast<QMessageBox*>(dialog) != nullptr; },
                  [&](QDialog* dialog) {
                      auto* box = qobject_cast<QMessageBox*>(dialog);
                      ++boxes;
                      boxText = box->text();
                      box->button(QMessageBox::Ok)->click();
                  });
        FakePowerLibrary library;
        CKavelUtilityDlg window(library.Function(), settings, problems);
        window.OnInitDialog();
        QCOMPARE(boxes, 1);
        for (const std::string& error : problems.errors) {
            QVERIFY2(boxText.contains(QString::fromStdString(error)), qPrintable(boxText));
        }
        window.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The cache works: the list shows it, the search filters it.
        CCheckListCtrl* list = window.DeviceList();
        QCOMPARE(list->GetItemCount(), 2);
        FindControl<CSymbolEdit>(&window, IDC_SEARCH)->setText(u"rack"_s);
        QCOMPARE(list->GetItemCount(), 1);
        FindControl<CSymbolEdit>(&window, IDC_SEARCH)->clear();
        QCOMPARE(list->GetItemCount(), 2);

        // Scan Device starts no scan: the map is not emptied, nothing is disabled.
        QSignalSpy scanState(&window, &CKavelUtilityDlg::ScanStateChanged);
        auto* scan = FindControl<PictureButton>(&window, IDC_SCAN_DEVICE);
        QTest::mouseClick(scan, Qt::LeftButton);
        QVERIFY(!window.IsScanning());
        QCOMPARE(scanState.count(), 0);
        QVERIFY(scan->isEnabled());
        QCOMPARE(list->GetItemCount(), 2);
        QCOMPARE(StatusText(window),
                 u"Scan Device is off: "_s + where + u" (see the start-up message)"_s);

        // Every power command: the selected device's, the Group Action's, Try Again.
        const QString powerOff =
            u"Power commands are off: "_s + where + u" (see the start-up message)"_s;
        list->SelectRow(0);
        for (const auto& command :
             {std::function<void()>([&] { window.Commands().OnPowerOff(); }),
              std::function<void()>([&] { window.Commands().OnPowerSwitch(); }),
              std::function<void()>([&] {
                  list->SetCheck(0, true);
                  list->SetCheck(1, true);
                  ChooseGroupAction(window, 0);
              }),
              std::function<void()>([&] { window.Commands().OnTryAgainLink(); })}) {
            window.HideStatusLine();
            command();
            QVERIFY(!window.Power().IsRunning());
            QCOMPARE(StatusText(window), powerOff);
        }
        QVERIFY(QTest::qWaitFor([&] { return !window.Power().IsRunning(); }, kTimeoutMs));
        QCOMPARE(library.Calls().size(), 0u);
        QVERIFY(window.Power().Job().empty());
    }
};

}  // namespace zelvar::test

int main(int argc, char** argv) {
    return zelvar::test::RunNetnsQtTest<zelvar::test::SettingsErrorsTest>(argc, argv);
}

#include "settings_errors_netns_test.moc"
