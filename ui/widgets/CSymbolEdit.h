#pragma once

#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QPixmap>

namespace zelvar {

// A line edit that, while empty and without focus, shows a symbol icon at its left and a prompt
// in its own colour and font. The owner decides when the symbol goes and comes back (it reacts
// to FocusEntered/FocusLeft). UI thread only.
class CSymbolEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CSymbolEdit(QWidget* parent = nullptr);

    void SetPromptText(const QString& prompt);
    const QString& PromptText() const { return m_prompt; }
    void SetPromptColour(const QColor& colour);
    const QColor& PromptColour() const { return m_promptColour; }
    void SetPromptFont(const QFont& font);
    const QFont& PromptFont() const { return m_promptFont; }

    // Loads icon 170 at 16 x 16 as the symbol and repaints; without it the box has no symbol.
    void LoadSymbolIcon();
    // Forgets the symbol; the next repaint shows the box without it.
    void DropSymbolIcon();
    bool HasSymbol() const { return !m_symbol.isNull(); }
    // Whether the prompt is drawn in the box's present state.
    bool ShowsPrompt() const;

Q_SIGNALS:
    void FocusEntered();
    void FocusLeft();

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    static constexpr int kSymbolSize = 16;
    void UpdateMargins();

    QPixmap m_symbol;
    QString m_prompt;
    QColor m_promptColour{127, 127, 127};
    QFont m_promptFont;
};

}  // namespace zelvar
