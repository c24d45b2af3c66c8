/*
 * Edits one tag text that travels through the public member `tags`. OnInitDialog puts it into the
 * field, and OnChangeTags copies the field back at each user edit, so OnSave has nothing left to
 * store and only closes the dialog. The member therefore changes before Save, and a caller must go
 * by the DoModal result, not by whether the text differs.
 */
#include "ui/dialogs/CAddTagsDlg.h"

#include <QLineEdit>
#include <QPushButton>

#include "res/StringTable.h"
#include "res/dialogs/DialogResourceIds.h"
#include "res/dialogs/DialogTemplates.h"
#include "ui/dialogs/DialogResult.h"
#include "ui/dialogs/TagFieldRule.h"
#include "ui/dialogs/TypingLimitValidator.h"

namespace zelvar {

CAddTagsDlg::CAddTagsDlg(QWidget* parent)
    : TemplateDialog(AddTagsTemplate(), parent),
      m_tagsEdit(Control<QLineEdit>(IDC_ADD_TAGS_EDIT)),
      m_saveButton(Control<QPushButton>(IDC_ADD_TAGS_SAVE)),
      m_cancelButton(Control<QPushButton>(IDC_ADD_TAGS_CANCEL)) {
    new TypingLimitValidator(m_tagsEdit, kMaxTypedTagCharacters);
    // The tag rule reacts to the user's edits only: its own setText must not trigger it again.
    connect(m_tagsEdit, &QLineEdit::textEdited, this, &CAddTagsDlg::OnChangeTags);
    connect(m_saveButton, &QPushButton::clicked, this, &CAddTagsDlg::OnSave);
    connect(m_cancelButton, &QPushButton::clicked, this, &CAddTagsDlg::OnCancelButton);
}

bool CAddTagsDlg::OnInitDialog() {
    TemplateDialog::OnInitDialog();
    setWindowTitle(QString::fromStdU16String(LoadResString(IDS_ADD_TAGS)));
    SetControlText(IDC_ADD_TAGS_PROMPT, LoadResString(IDS_ADD_TAGS_PROMPT));
    SetControlText(IDC_ADD_TAGS_LABEL, LoadResString(IDS_TAGS_LABEL));
    SetControlText(IDC_ADD_TAGS_SAVE, LoadResString(IDS_SAVE));
    SetControlText(IDC_ADD_TAGS_CANCEL, LoadResString(IDS_CANCEL));
    // setText does not emit textEdited, so the tag rule is not run on the loaded text and `tags`
    // stays as the caller set it until the first edit.
    m_tagsEdit->setText(QString::fromStdU16String(tags));
    return true;
}

void CAddTagsDlg::OnChangeTags() {
    ApplyTagFieldRule(m_tagsEdit);
    tags = m_tagsEdit->text().toStdU16String();
}

void CAddTagsDlg::OnSave() { EndDialog(IDOK); }

void CAddTagsDlg::OnCancelButton() { EndDialog(0); }

}  // namespace zelvar
