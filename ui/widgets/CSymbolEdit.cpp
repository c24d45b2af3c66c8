/*
 * Lets the base class draw the line edit, then paints an optional symbol and a prompt over it.
 * Loading or dropping the symbol resets the left text margin, which keeps both typed text and
 * prompt clear of it. Focus changes go out as signals once the base class has handled them, and
 * the symbol stays until it is dropped explicitly.
 */
#include "ui/widgets/CSymbolEdit.h"

#include <QIcon>
#include <QPainter>
#include <QStyleOptionFrame>

#include "ui/widgets/PngImage.h"

namespace zelvar {

namespace {
constexpr int kSearchIconId = 170;
constexpr int kSymbolGap = 4;
}  // namespace

CSymbolEdit::CSymbolEdit(QWidget* parent) : QLineEdit(parent) {
    m_promptFont = font();
    m_promptFont.setItalic(true);
}

void CSymbolEdit::SetPromptText(const QString& prompt) {
    m_prompt = prompt;
    update();
}

void CSymbolEdit::SetPromptColour(const QColor& colour) {
    m_promptColour = colour;
    update();
}

void CSymbolEdit::SetPromptFont(const QFont& font) {
    m_promptFont = font;
    update();
}

void CSymbolEdit::LoadSymbolIcon() {
    m_symbol =
        QIcon(PictureResourcePath(kSearchIconId, u"ico")).pixmap(QSize(kSymbolSize, kSymbolSize));
    UpdateMargins();
    update();
}

void CSymbolEdit::DropSymbolIcon() {
    m_symbol = QPixmap();
    UpdateMargins();
}

bool CSymbolEdit::ShowsPrompt() const {
    return text().isEmpty() && !hasFocus() && !m_prompt.isEmpty();
}

void CSymbolEdit::UpdateMargins() {
    // With a symbol the text starts 16 + 4 = 20 pixels further right.
    setTextMargins(HasSymbol() ? kSymbolSize + kSymbolGap : 0, 0, 0, 0);
}

void CSymbolEdit::paintEvent(QPaintEvent* event) {
    // This paints the background too, so it must come first or it would cover the symbol and the
    // prompt.
    QLineEdit::paintEvent(event);
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    QPainter painter(this);
    if (HasSymbol()) {
        const int top = contents.top() + (contents.height() - kSymbolSize) / 2;
        painter.drawPixmap(contents.left() + 2, top, m_symbol);
    }
    if (ShowsPrompt()) {
        // The prompt starts 22 pixels into the contents with a symbol (margin 20 plus 2) and 2
        // pixels in without.
        const QRect area = contents.adjusted(textMargins().left() + 2, 0, -2, 0);
        painter.setFont(m_promptFont);
        painter.setPen(m_promptColour);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_prompt);
    }
}

void CSymbolEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    Q_EMIT FocusEntered();
}

void CSymbolEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    Q_EMIT FocusLeft();
}

}  // namespace zelvar
