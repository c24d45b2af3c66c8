#pragma once

class QLineEdit;

namespace zelvar {

// The rule of the tags fields, run after every edit the user makes: while the caret (or the end of
// the selection) stands at the very end of a non-empty text, a ";" is appended after it, so the
// tag being typed always ends with one. The selection is kept, which leaves the caret before the
// appended ";".
void ApplyTagFieldRule(QLineEdit* field);

}  // namespace zelvar
