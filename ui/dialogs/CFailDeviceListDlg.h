#pragma once

#include <map>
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
    // Optional plain text per device of `deviceList` (its address and why it failed), shown as
    // the row's tooltip; missing or empty texts give no tooltip.
    std::map<std::u16string, std::u16string> deviceTips;

    // Longest tooltip text shown; longer ones are cut with "...".
    static constexpr int kTipLimit = 300;
    // The tooltip of a row as shown (rich text made from the escaped plain text), or empty.
    QString ToolTipAt(int row) const;

protected:
    bool OnInitDialog() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnTryAgain();
    void OnCancelButton();

    QLabel* m_explanation;
    CCheckListCtrl* m_list;
    QPushButton* m_tryAgainButton;
    QPushButton* m_cancelButton;
};

}  // namespace zelvar
