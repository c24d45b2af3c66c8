// The main window in a process of its own, driven by steps given on the command line, for the
// tests that need whole processes: closing in the middle of work, two copies at once. Power
// commands go through the real libzvbsdk, so run it only inside scripts/netns-run.sh. The
// application object is the program's own, with its log (QT_LOGGING_RULES turns it on).
//
// Steps, in order: scan | wait-scan | power-all (Group Action "Power Off" on every row) |
// power:PREFIX (the same on the rows whose serial starts with PREFIX) | wait-power | sleep:MS |
// touch:PATH | await:PATH | report | close. "report" prints the list and
// the status text; "close" prints "closing <ns>" (CLOCK_MONOTONIC) and closes the window as its
// close box does; after the window has gone the driver prints "closed <ns>" and ends with 0.
#include <time.h>

#include <QFile>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app/CKavelUtilityApp.h"
#include "app/CKavelUtilityDlg.h"
#include "res/ResourceIds.h"
#include "tests/support/FaultSupport.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/ControlIds.h"

using namespace Qt::StringLiterals;

namespace {

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void Say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

bool Failed(const QString& why) {
    Say(u"failed: "_s + why);
    return false;
}

// Runs the steps; false (with a line saying why) when one of them fails.
bool RunSteps(zelvar::CKavelUtilityDlg& window, const QStringList& steps) {
    using namespace zelvar::test;
    for (const QString& step : steps) {
        const QString argument = step.section(u':', 1);
        if (step == u"scan"_s) {
            window.OnScanDevice();
        } else if (step == u"wait-scan"_s) {
            if (!WaitForScanEnd(window)) return Failed(u"the scan did not end"_s);
        } else if (step == u"power-all"_s || step.startsWith(u"power:"_s)) {
            for (int row = 0; row < window.DeviceList()->GetItemCount(); ++row) {
                if (window.DeviceList()->GetItemKey(row).startsWith(argument))
                    window.DeviceList()->SetCheck(row, true);
            }
            window.Commands().OnGroupAction(0);
        } else if (step == u"wait-power"_s) {
            if (!WaitForRunEnd(window)) return Failed(u"the run did not end"_s);
        } else if (step.startsWith(u"sleep:"_s)) {
            QTest::qWait(argument.toInt());
        } else if (step.startsWith(u"touch:"_s)) {
            QFile file(argument);
            if (!file.open(QIODevice::WriteOnly)) return Failed(u"cannot touch "_s + argument);
        } else if (step.startsWith(u"await:"_s)) {
            if (!QTest::qWaitFor([&] { return QFile::exists(argument); }, 120000))
                return Failed(u"waited in vain for "_s + argument);
        } else if (step == u"report"_s) {
            Say(u"list "_s + ListSerials(window).join(u','));
            Say(u"status "_s +
                zelvar::FindControl<QLabel>(&window, zelvar::IDC_STATUS_TEXT)->text());
        } else if (step == u"close"_s) {
            Say(u"closing "_s + QString::number(MonotonicNs()));
            window.close();
        } else {
            return Failed(u"unknown step "_s + step);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    tzset();
    zelvar::CKavelUtilityApp app(argc, argv);
    const QStringList steps = QApplication::arguments().mid(1);
    zelvar::CKavelUtilityDlg window;  // the real libzvbsdk
    bool ok = true;
    QTimer::singleShot(0, &window, [&] {
        ok = RunSteps(window, steps);
        if (!ok) window.close();
    });
    window.DoModal();
    Say(u"closed "_s + QString::number(MonotonicNs()));
    return ok ? 0 : 1;
}
