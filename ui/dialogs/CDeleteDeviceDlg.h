#pragma once

#include <string>

#include "ui/dialogs/TemplateDialog.h"

class QPushButton;

namespace zelvar {

// The yes/no confirmation before a device is deleted or replaced (template 151). DoModal gives
// IDOK from Yes, 0 from No and IDCANCEL from Esc and the close box; Enter presses the button with
// the focus, which is Yes when the dialog opens.
class CDeleteDeviceDlg : public TemplateDialog {
    Q_OBJECT

public:
    enum Mode : int {
        kModeDelete = 0,
        kModeUpdate = 1,
    };

    CDeleteDeviceDlg(const std::u16string& deviceName, int mode, QWidget* parent = nullptr);

    std::u16string deviceName;
    int mode;

protected:
    bool OnInitDialog() override;

private:
    void OnYes();
    void OnNo();

    QPushButton* m_yesButton;
    QPushButton* m_noButton;
};

}  // namespace zelvar
