#pragma once

#include <string>

#include "devices/DeviceEditRules.h"
#include "ui/dialogs/TemplateDialog.h"

class QLineEdit;
class QPushButton;

namespace zelvar {

// Add Tags (template 173): edits the tag text of one device. The caller sets `tags` before
// DoModal and reads it after IDOK (Save, or Enter in the field). The Cancel button gives 0, Esc and
// the close box IDCANCEL.
class CAddTagsDlg : public TemplateDialog {
    Q_OBJECT

public:
    // Characters the user can type into the field (the width of the cache's TAGS column).
    static constexpr qsizetype kMaxTypedTagCharacters = qsizetype{kTagTypingLimit};

    explicit CAddTagsDlg(QWidget* parent = nullptr);

    std::u16string tags;

protected:
    bool OnInitDialog() override;

private:
    void OnChangeTags();
    void OnSave();
    void OnCancelButton();

    QLineEdit* m_tagsEdit;
    QPushButton* m_saveButton;
    QPushButton* m_cancelButton;
};

}  // namespace zelvar
