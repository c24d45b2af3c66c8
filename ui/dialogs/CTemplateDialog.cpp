/*
 * Turns a dialog template into a live modal Qt dialog. The constructor sets caption, font and
 * size, then CreateControls makes one child widget per template entry and records the tab stops in
 * order. DoModal lets a subclass fill the controls through OnInitDialog, places the focus and
 * enters the modal loop. Closing runs through the virtual OnOK or OnCancel into EndDialog, whose
 * code DoModal returns.
 */
#include "ui/dialogs/CTemplateDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/dialogs/DialogResult.h"
#include "ui/widgets/DialogUnits.h"

namespace zelvar {

namespace {

// The length is passed explicitly because a string view need not end in a null character.
QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The template's typeface when the machine has it, else the system's; the size is kept because
// the texts were fitted to it.
QFont DialogFont(const DialogTemplate& dialogTemplate) {
    QFont font = QApplication::font();
    const QString face = ToQString(dialogTemplate.fontFace);
    if (!face.isEmpty() && QFontDatabase::hasFamily(face)) {
        font.setFamily(face);
    }
    // A size of 0 or less in the template keeps the application font's size.
    if (dialogTemplate.fontPoints > 0) {
        font.setPointSize(dialogTemplate.fontPoints);
    }
    return font;
}

// Builds the kinds that map directly to a Qt widget and returns null for the rest, which tells
// CreateControls to ask the factory. The parent owns the widget.
QWidget* CreateStandardControl(const ControlTemplate& control, QWidget* parent) {
    const QString text = ToQString(control.text);
    switch (control.kind) {
        case ControlKind::Static: {
            if (control.style & kEtchedHorizontal) {
                auto* line = new QFrame(parent);
                line->setFrameShape(QFrame::HLine);
                line->setFrameShadow(QFrame::Sunken);
                return line;
            }
            auto* label = new QLabel(text, parent);
            // Device texts (tags, serial numbers) are shown as typed, never as markup.
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return label;
        }
        case ControlKind::Edit:
            return new QLineEdit(parent);
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, parent);
            // Inside a QDialog a push button is auto-default unless told otherwise, and Qt would
            // make it the default button. Enter is decided in keyPressEvent instead.
            button->setAutoDefault(false);
            return button;
        }
        case ControlKind::ComboBox: {
            auto* combo = new QComboBox(parent);
            combo->setEditable((control.style & kDropDown) != 0);
            // A typed text is read as it stands: it never becomes an entry or gets completed.
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setCompleter(nullptr);
            return combo;
        }
        case ControlKind::GroupBox:
        case ControlKind::ListView:
        case ControlKind::ProgressBar:
        case ControlKind::Link:
            break;
    }
    return nullptr;
}

}  // namespace

CTemplateDialog::CTemplateDialog(const DialogTemplate& dialogTemplate, QWidget* parent,
                                 const ControlFactory& factory)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_template(dialogTemplate) {
    setWindowTitle(ToQString(dialogTemplate.caption));
    // The font has to be set before the controls are created: they inherit it, and CreateControls
    // measures a combo box's height with it.
    setFont(DialogFont(dialogTemplate));
    setFixedSize(DialogClientSize(dialogTemplate));
    CreateControls(dialogTemplate, factory);
}

// OnInitDialog is called here and not in the constructor, where a virtual call would not reach the
// subclass. An override that returns false keeps whatever focus it has set.
int CTemplateDialog::DoModal() {
    if (OnInitDialog()) {
        FocusFirstTabStop();
    }
    return exec();
}

// QDialog calls this for Esc and for the close box. Going through OnCancel yields IDCANCEL, where
// QDialog's own version would end with 0, the code of a Cancel button.
void CTemplateDialog::reject() { OnCancel(); }

bool CTemplateDialog::OnInitDialog() { return true; }

void CTemplateDialog::OnOK() { EndDialog(IDOK); }

void CTemplateDialog::OnCancel() { EndDialog(IDCANCEL); }

// done() hides the dialog and makes the exec() in DoModal return this result.
void CTemplateDialog::EndDialog(int result) { done(result); }

// Works on labels, buttons and line edits; an unknown id or another kind of control is silently
// left alone, since qobject_cast gives null for both.
void CTemplateDialog::SetControlText(int id, const std::u16string& text) {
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

void CTemplateDialog::AddComboItems(int id, const QStringList& items) {
    auto* combo = Control<QComboBox>(id);
    const ControlTemplate* control = FindTemplateControl(m_template, id);
    if (combo == nullptr || control == nullptr) {
        return;
    }
    combo->addItems(items);
    // The sort covers the entries already in the box as well as the new ones, so an index noted
    // before this call may name another entry afterwards.
    if (control->style & kSorted) {
        combo->model()->sort(0);
    }
}

void CTemplateDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, which is masked out so that both Enter keys act
    // alike. With Shift, Ctrl or Alt held the key goes on to QDialog.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        auto* button = qobject_cast<QPushButton*>(focusWidget());
        if (button != nullptr) {
            // A disabled button that has the focus swallows Enter; it does not fall through to
            // OnOK.
            if (button->isEnabled()) {
                button->click();
            }
        } else {
            OnOK();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CTemplateDialog::CreateControls(const DialogTemplate& dialogTemplate,
                                     const ControlFactory& factory) {
    QWidget* previous = nullptr;
    for (const ControlTemplate& control : dialogTemplate.controls) {
        QWidget* widget = CreateStandardControl(control, this);
        // The factory is asked just for controls that have no standard widget here. If it gives
        // none either, the entry is skipped and leaves no gap in the tab order.
        if (widget == nullptr && factory) {
            widget = factory(control, this);
        }
        if (widget == nullptr) {
            continue;
        }
        // An id of -1 marks a control that is not looked up by id, so it gets none.
        if (control.id != -1) {
            SetControlId(*widget, control.id);
        }
        QRect geometry = ControlRect(control);
        if (control.kind == ControlKind::ComboBox) {
            // The template height includes the drop-down list; the closed box keeps its own.
            geometry.setHeight(widget->sizeHint().height());
        }
        widget->setGeometry(geometry);
        // Each tab stop is chained to the one before it: stops A, B, C give the pairs A-B and B-C,
        // so Tab follows the template order. Other focusable widgets can still be clicked into,
        // but Tab passes them by.
        if (control.style & kTabStop) {
            widget->setFocusPolicy(Qt::StrongFocus);
            if (previous != nullptr) {
                QWidget::setTabOrder(previous, widget);
            }
            previous = widget;
            m_tabStops.push_back(widget);
        } else if (widget->focusPolicy() != Qt::NoFocus) {
            widget->setFocusPolicy(Qt::ClickFocus);
        }
    }
}

void CTemplateDialog::FocusFirstTabStop() {
    // Runs after OnInitDialog, so controls disabled there are passed over. With no enabled stop
    // the focus is left as it is.
    for (QWidget* widget : m_tabStops) {
        if (widget->isEnabled()) {
            widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

}  // namespace zelvar
