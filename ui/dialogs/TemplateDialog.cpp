/*
 * Runs a modal dialog laid out from a template, with widget creation and Enter handling delegated
 * to TemplateControlFactory. The constructor stores the tab stops the factory returns; DoModal
 * then initialises, focuses and executes. Subclasses hook in through OnInitDialog, OnOK and
 * OnCancel, and each default ending goes through EndDialog.
 */
#include "ui/dialogs/TemplateDialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "ui/dialogs/DialogResult.h"
#include "ui/widgets/DialogUnits.h"
#include "ui/widgets/TemplateControlFactory.h"

namespace zelvar {

namespace {

QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The template is kept by reference and read again in AddComboItems, so it must outlive the
// dialog.
TemplateDialog::TemplateDialog(const DialogTemplate& dialogTemplate, QWidget* parent,
                               const ControlFactory& factory)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_template(dialogTemplate) {
    setWindowTitle(ToQString(dialogTemplate.caption));
    setFont(TemplateControlFactory::Font(dialogTemplate));
    setFixedSize(DialogClientSize(dialogTemplate));
    m_tabStops = TemplateControlFactory::CreateAll(dialogTemplate, *this, factory);
}

int TemplateDialog::DoModal() {
    // By now the object is complete, so the subclass's OnInitDialog runs; it may disable controls
    // before the first tab stop is chosen.
    if (OnInitDialog()) {
        FocusFirstTabStop();
    }
    return exec();
}

// Bypasses QDialog's own reject, which would report 0 in place of IDCANCEL.
void TemplateDialog::reject() { OnCancel(); }

bool TemplateDialog::OnInitDialog() { return true; }

void TemplateDialog::OnOK() { EndDialog(IDOK); }

void TemplateDialog::OnCancel() { EndDialog(IDCANCEL); }

void TemplateDialog::EndDialog(int result) { done(result); }

// An id without a control, or a control that is no label, button or line edit, is ignored without
// notice.
void TemplateDialog::SetControlText(int id, const std::u16string& text) {
    QWidget* control = Control(id);
    const QString value = ToQString(text);
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(value);
    }
}

void TemplateDialog::AddComboItems(int id, const QStringList& items) {
    auto* combo = Control<QComboBox>(id);
    const ControlTemplate* control = FindTemplateControl(m_template, id);
    if (combo == nullptr || control == nullptr) {
        return;
    }
    combo->addItems(items);
    // Sorts old and new entries together, so positions can change with each call.
    if (control->style & kSorted) {
        combo->model()->sort(0);
    }
}

void TemplateDialog::keyPressEvent(QKeyEvent* event) {
    // Keys the helper does not handle must still reach QDialog, which turns Esc into reject().
    if (!TemplateControlFactory::HandleEnter(*this, *event, [this] { OnOK(); })) {
        QDialog::keyPressEvent(event);
    }
}

void TemplateDialog::FocusFirstTabStop() {
    for (QWidget* widget : m_tabStops) {
        if (widget->isEnabled()) {
            widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

}  // namespace zelvar
