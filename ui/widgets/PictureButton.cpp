/*
 * Draws a picture button either through the style's complete push button or as its label only. The
 * flat flag, the mouse and the pressed state are weighed afresh at each repaint, which the setters
 * and the enter and leave events request.
 */
#include "ui/widgets/PictureButton.h"

#include <QEnterEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace zelvar {

PictureButton::PictureButton(QWidget* parent) : QPushButton(parent) {
    setAttribute(Qt::WA_Hover);
    setIconSize(QSize(20, 20));
}

void PictureButton::SetPicture(const QPixmap& picture) {
    setIcon(picture.isNull() ? QIcon() : QIcon(picture));
    update();
}

void PictureButton::SetFlatStyle(bool flat) {
    m_flat = flat;
    update();
}

// Hovering brings out a flat button's frame only while it is enabled; being pressed does so by
// itself.
bool PictureButton::DrawsBorder() const { return !m_flat || (m_hover && isEnabled()) || isDown(); }

void PictureButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.features &= ~QStyleOptionButton::Flat;
    if (DrawsBorder()) {
        painter.drawControl(QStyle::CE_PushButton, option);
        return;
    }
    // The label alone needs the contents rectangle, not the whole button's.
    option.rect = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

void PictureButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QPushButton::enterEvent(event);
}

void PictureButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QPushButton::leaveEvent(event);
}

}  // namespace zelvar
