#pragma once

#include <QLabel>
#include <QTest>

#include "app/CKavelUtilityDlg.h"
#include "res/ResourceIds.h"
#include "tests/support/FakePowerLibrary.h"
#include "ui/widgets/ControlIds.h"

namespace zelvar::test {

// A started, shown main window whose power commands reach a fake library call. The fake is
// released before the window goes, so a held run can always end.
class CommandRig {
public:
    CommandRig() : window(library.Function()) {
        window.OnInitDialog();
        window.showNormal();
    }
    ~CommandRig() { library.Release(); }
    CommandRig(const CommandRig&) = delete;
    CommandRig& operator=(const CommandRig&) = delete;

    bool Exposed() { return QTest::qWaitForWindowExposed(&window); }
    QString StatusText() const { return FindControl<QLabel>(&window, IDC_STATUS_TEXT)->text(); }

    FakePowerLibrary library;
    CKavelUtilityDlg window;
};

}  // namespace zelvar::test
