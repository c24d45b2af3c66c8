#pragma once

#include <string>

namespace zelvar {

// A field's label: its name from the string table followed by ":".
std::u16string FieldLabel(int stringId);

}  // namespace zelvar
