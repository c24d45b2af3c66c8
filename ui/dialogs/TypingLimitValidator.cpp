#include "ui/dialogs/TypingLimitValidator.h"

#include <QLineEdit>

namespace zelvar {

TypingLimitValidator::TypingLimitValidator(QLineEdit* field, qsizetype limit)
    : QValidator(field), m_field(field), m_limit(limit), m_committedLength(field->text().size()) {
    connect(field, &QLineEdit::textChanged, this, &TypingLimitValidator::OnTextChanged);
    field->setValidator(this);
}

QValidator::State TypingLimitValidator::validate(QString& input, int& /*position*/) const {
    // setText() clears the modified flag before it validates: the program's texts always pass.
    if (!m_field->isModified()) {
        return Acceptable;
    }
    const bool grows = input.size() > m_committedLength;
    return grows && input.size() > m_limit ? Invalid : Acceptable;
}

void TypingLimitValidator::OnTextChanged(const QString& text) { m_committedLength = text.size(); }

}  // namespace zelvar
