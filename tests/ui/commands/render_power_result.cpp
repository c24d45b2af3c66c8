// Renders the main window after a group power run in which one device of three failed:
//   render_power_result OUTPUT.png
// The run goes to a fake library call in a temporary working folder; nothing is sent.
#include <QApplication>
#include <QFileInfo>
#include <QTest>
#include <QTextStream>

#include "app/CKavelUtilityDlg.h"
#include "tests/support/CommandRig.h"
#include "tests/support/CommandTestSupport.h"
#include "tests/support/WorkFolder.h"
#include "ui/widgets/CCheckListCtrl.h"

using namespace zelvar;
using namespace zelvar::test;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: render_power_result OUTPUT.png\n";
        return 2;
    }
    const QString output = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    WorkFolder folder;
    StoreInCache(
        {DeviceInfo{.sn = u"ZV2204A0017",
                    .tags = u"lab;rack3;",
                    .ip = u"192.168.10.21",
                    .agentVersion = u"2.1.0"},
         DeviceInfo{.sn = u"ZV2204A0023",
                    .tags = u"lab;",
                    .ip = u"192.168.10.22",
                    .agentVersion = u"2.1.0"},
         DeviceInfo{.sn = u"ZV2211B1040", .tags = u"office;2nd-floor;", .ip = u"192.168.10.35"},
         DeviceInfo{.sn = u"ZV2302C0011", .ip = u"10.4.0.19", .agentVersion = u"2.1.0"}});

    CommandRig rig;
    rig.library.Script("192.168.10.22", {0, 3});
    if (!rig.Exposed()) return 1;
    for (int row : {0, 1, 2}) rig.window.DeviceList()->SetCheck(row, true);
    ChooseGroupAction(rig.window, 0);
    if (!QTest::qWaitFor([&] { return !rig.window.Power().IsRunning(); })) return 1;
    QApplication::processEvents();
    QTextStream(stdout) << rig.StatusText() << '\n';
    return rig.window.grab().save(output) ? 0 : 1;
}
