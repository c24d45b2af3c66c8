// Renders the main window to PNG files for a look at it:
//   render_main_window OUTPUT.png
// writes OUTPUT.png (a few devices, status area hidden), OUTPUT-status.png (a status message with
// its links shown, one row selected and two checked) and OUTPUT-scanning.png (the scan display at
// 40%, its controls disabled). The devices live in a temporary working folder; nothing is
// scanned: the scan display is driven by hand.
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QTextStream>

#include "app/CKavelUtilityDlg.h"
#include "app/ScanDisplay.h"
#include "app/StatusLine.h"
#include "devices/DeviceCache.h"
#include "res/ResourceIds.h"
#include "tests/support/WorkFolder.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/CSymbolEdit.h"

using namespace zelvar;
using zelvar::test::WorkFolder;

namespace {

void StoreSampleDevices() {
    const DeviceCache cache;
    DeviceMap created;
    cache.Load(created);
    const struct {
        const char16_t* sn;
        const char16_t* tags;
        const char16_t* ip;
        const char16_t* lastActivity;
    } samples[] = {
        {u"ZV2204A0017", u"lab;rack3;", u"192.168.10.21", u"2024-03-11 09:42:17"},
        {u"ZV2204A0017_WIFI", u"lab;rack3;", u"192.168.20.21", u""},
        {u"ZV2204A0023", u"lab;", u"192.168.10.22", u""},
        {u"ZV2211B1040", u"office;2nd-floor;", u"192.168.10.35", u"2024-03-08 17:05:51"},
        {u"ZV2211B1041", u"office;", u"192.168.10.36", u""},
        {u"ZV2302C0008", u"warehouse;dock2;", u"10.4.0.18", u"2024-02-27 06:30:02"},
        {u"ZV2302C0011", u"", u"10.4.0.19", u""},
    };
    for (const auto& sample : samples) {
        cache.Store(DeviceInfo{.sn = sample.sn,
                               .tags = sample.tags,
                               .ip = sample.ip,
                               .agentVersion = u"2.1.0",
                               .lastActivity = sample.lastActivity});
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: render_main_window OUTPUT.png\n";
        return 2;
    }
    const QString output = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    WorkFolder folder;
    StoreSampleDevices();

    CKavelUtilityDlg window;
    window.OnInitDialog();
    window.showNormal();
    QApplication::processEvents();
    bool saved = window.grab().save(output);

    window.DeviceList()->SetCheck(1, true);
    window.DeviceList()->SetCheck(3, true);
    window.DeviceList()->SelectRow(3);
    window.GroupActionBox()->setCurrentIndex(0);
    window.SetStatusIcon(IDB_STATUS_FAILURE);
    window.SetStatusLinksVisible(true);
    window.ShowStatusMessage(QStringLiteral("Powering OFF the 2 selected devices, 1 failed."));
    QApplication::processEvents();
    const QString base = output.left(output.size() - QFileInfo(output).suffix().size() - 1);
    saved = window.grab().save(base + QStringLiteral("-status.png")) && saved;

    window.HideStatusLine();
    window.ShowScanProgress(true);
    window.EnableRunControls(false);
    for (int tick = 0; tick < 4; ++tick) window.Scan().Step();
    QApplication::processEvents();
    saved = window.grab().save(base + QStringLiteral("-scanning.png")) && saved;
    window.ShowScanProgress(false);
    return saved ? 0 : 1;
}
