#pragma once

#include <string>
#include <vector>

#include "ui/dialogs/TemplateDialog.h"

class QLabel;
class QPushButton;

namespace zelvar {

class CCheckListCtrl;

// The failed devices of a power run (template 158), each with a check box, for a retry. The caller
// sets `actionCaption` ("Power OFF", "Power reset" or "Power switch") and `deviceList` (serial
// numbers) before DoModal. "&Try Again" gives IDOK with `deviceList` replaced by the checked
// devices (possibly none); Enter elsewhere gives IDOK with `deviceList` as the caller filled it;
// "&Cancel" gives 0, Esc and the close box IDCANCEL.
class CFailDeviceListDlg : public TemplateDialog {
    Q_OBJECT

public:
    // Width in pixels of the list's one column.
    static constexpr int kDevicesColumnWidth = 300;

    explicit CFailDeviceListDlg(QWidget* parent = nullptr);

    std::u16string actionCaption;
    std::vector<std::u16string> deviceList;

protected:
    bool OnInitDialog() override;

private:
    void OnTryAgain();
    void OnCancelButton();

    QLabel* m_explanation;
    CCheckListCtrl* m_list;
    QPushButton* m_tryAgainButton;
    QPushButton* m_cancelButton;
};

}  // namespace zelvar
