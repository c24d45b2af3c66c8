#pragma once

#include <QValidator>

class QLineEdit;

namespace zelvar {

// Limits what the user types into a line edit to a number of characters, like an edit control's
// text limit: typing and pasting may not make the text longer than the limit, while a text the
// program puts into the field is kept whole, may exceed the limit and can still be shortened.
// (QLineEdit::setMaxLength would cut such a text down and lose its end.) A paste that would not
// fit is refused as a whole.
class TypingLimitValidator : public QValidator {
    Q_OBJECT

public:
    // Installs itself on the field, which owns it.
    TypingLimitValidator(QLineEdit* field, qsizetype limit);

    State validate(QString& input, int& position) const override;

private:
    void OnTextChanged(const QString& text);

    QLineEdit* m_field;
    qsizetype m_limit;
    qsizetype m_committedLength;
};

}  // namespace zelvar
