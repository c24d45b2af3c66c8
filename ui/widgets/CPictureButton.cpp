/*
 * Paints a push button whose frame can come and go. Each repaint asks the style for either the
 * whole button or the label alone, depending on the flat flag, the mouse and the pressed state.
 * Enter and leave events keep the mouse flag current and request that repaint.
 */
#include "ui/widgets/CPictureButton.h"

#include <QEnterEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace zelvar {

CPictureButton::CPictureButton(QWidget* parent) : QPushButton(parent) {
    setAttribute(Qt::WA_Hover);
    setIconSize(QSize(20, 20));
}

void CPictureButton::SetPicture(const QPixmap& picture) {
    setIcon(picture.isNull() ? QIcon() : QIcon(picture));
    update();
}

void CPictureButton::SetFlat(bool flat) {
    m_flat = flat;
    update();
}

bool CPictureButton::DrawsBorder() const { return !m_flat || (m_hover && isEnabled()) || isDown(); }

void CPictureButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // DrawsBorder alone decides on the frame, so the style must not apply a flat look of its own.
    option.features &= ~QStyleOptionButton::Flat;
    if (DrawsBorder()) {
        painter.drawControl(QStyle::CE_PushButton, option);
        return;
    }
    option.rect = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

void CPictureButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QPushButton::enterEvent(event);
}

void CPictureButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QPushButton::leaveEvent(event);
}

}  // namespace zelvar
