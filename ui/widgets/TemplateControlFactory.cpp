/*
 * Turns a dialog template into live Qt widgets and gives the window its Enter-key rule. CreateAll
 * walks the template in order and takes each widget from the override or else from Create, then
 * sets id, object name, place and focus on it. Create only picks and configures the widget, so
 * what it leaves open is settled in CreateAll. The functions keep no state between calls.
 * HandleEnter relies on Create having switched off auto-default on the push buttons, so that Enter
 * has one handler.
 */
#include "ui/widgets/TemplateControlFactory.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/ControlIds.h"
#include "ui/widgets/DesignFonts.h"
#include "ui/widgets/DialogUnits.h"

namespace zelvar {

namespace {

QString ToQString(std::u16string_view text) {
    // The length goes along because a view need not end in a zero; without it fromUtf16 would read
    // on until it met one.
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// A text static draws from its top edge; one that centres its picture centres both ways.
Qt::Alignment StaticAlignment(unsigned style) {
    // Centring is tested first, so a style with both kCenterImage and kAlignRight is centred.
    if (style & kCenterImage) return Qt::AlignCenter;
    return Qt::AlignTop | ((style & kAlignRight) ? Qt::AlignRight : Qt::AlignLeft);
}

}  // namespace

QFont TemplateControlFactory::Font(const DialogTemplate& dialogTemplate) {
    QFont font = QApplication::font();
    const QString face = ToQString(dialogTemplate.fontFace);
    // The face is asked for by its own name when it or a substitute is installed; otherwise
    // the system font stays.
    if (!face.isEmpty() && FaceAvailable(face)) font.setFamily(face);
    // A size of zero or less keeps the application's size, as setPointSize accepts only positive
    // values.
    if (dialogTemplate.fontPoints > 0) font.setPointSize(dialogTemplate.fontPoints);
    return font;
}

QWidget* TemplateControlFactory::Create(const ControlTemplate& control, QWidget* parent) {
    const QString text = ToQString(control.text);
    switch (control.kind) {
        case ControlKind::GroupBox:
            return new QGroupBox(text, parent);
        case ControlKind::Static: {
            // The etched line is tested before anything else, so such a static drops its text and
            // alignment.
            if (control.style & kEtchedHorizontal) {
                auto* line = new QFrame(parent);
                line->setFrameShape(QFrame::HLine);
                line->setFrameShadow(QFrame::Sunken);
                return line;
            }
            auto* label = new QLabel(text, parent);
            // Device texts (tags, serial numbers) are shown as typed, never as markup.
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(StaticAlignment(control.style));
            return label;
        }
        case ControlKind::Edit:
            return new QLineEdit(parent);
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, parent);
            // Enter is the window's (HandleEnter), never a default button's.
            button->setAutoDefault(false);
            return button;
        }
        case ControlKind::ComboBox: {
            auto* combo = new QComboBox(parent);
            // This comes first because making the box editable creates its line edit together with
            // a completer, which setCompleter below then takes away.
            combo->setEditable((control.style & kDropDown) != 0);
            // A typed text is read as it stands: it never becomes an entry or gets completed.
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setCompleter(nullptr);
            return combo;
        }
        case ControlKind::ListView:
            return new CCheckListCtrl(parent);
        case ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(parent);
            bar->setTextVisible(false);
            return bar;
        }
        case ControlKind::Link: {
            auto* link = new QLabel(parent);
            link->setTextFormat(Qt::RichText);
            // With this off, a click emits linkActivated and opens nothing by itself.
            link->setOpenExternalLinks(false);
            link->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                          Qt::LinksAccessibleByKeyboard);
            link->setText(text);
            return link;
        }
    }
    // A kind without a case above ends here; CreateAll skips the null.
    return nullptr;
}

std::vector<QWidget*> TemplateControlFactory::CreateAll(const DialogTemplate& dialogTemplate,
                                                        QWidget& window, const Override& override) {
    std::vector<QWidget*> tabStops;
    for (const ControlTemplate& control : dialogTemplate.controls) {
        // Both an empty override and one that returns null lead to Create, so an override need
        // handle only the kinds it cares about.
        QWidget* widget = override ? override(control, &window) : nullptr;
        if (widget == nullptr) widget = Create(control, &window);
        if (widget == nullptr) continue;
        if (control.id != -1) SetControlId(*widget, control.id);
        if (!control.name.empty()) {
            widget->setObjectName(
                QLatin1StringView(control.name.data(), qsizetype(control.name.size())));
        }
        QRect geometry = ControlRect(control);
        // The template height of a combo box includes its drop-down; the closed box is one line.
        if (control.kind == ControlKind::ComboBox) geometry.setHeight(widget->sizeHint().height());
        widget->setGeometry(geometry);
        if (control.style & kTabStop) {
            widget->setFocusPolicy(Qt::StrongFocus);
            // Each tab stop is chained to the one before it: for A, B, C the calls are (A, B) and
            // (B, C). The first has no predecessor and sets no order.
            if (!tabStops.empty()) QWidget::setTabOrder(tabStops.back(), widget);
            tabStops.push_back(widget);
        } else if (widget->focusPolicy() != Qt::NoFocus) {
            // Without a tab stop the widget can still be clicked into, but Tab passes it by.
            // Widgets that take no focus at all are left so.
            widget->setFocusPolicy(Qt::ClickFocus);
        }
    }
    return tabStops;
}

bool TemplateControlFactory::HandleEnter(QWidget& window, QKeyEvent& event,
                                         const std::function<void()>& onOk, QWidget* heldFocus) {
    const bool enter = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
    // The Enter of the numeric keypad carries KeypadModifier, so that bit is masked out.
    // Shift+Enter or Ctrl+Enter returns false with the event untouched.
    if (!enter || (event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    event.accept();
    QWidget* focused = window.focusWidget() != nullptr ? window.focusWidget() : heldFocus;
    if (auto* button = qobject_cast<QPushButton*>(focused)) {
        if (button->isEnabled()) button->click();
        return true;
    }
    // `onOk` must hold a function, since calling an empty one throws std::bad_function_call.
    onOk();
    return true;
}

}  // namespace zelvar
