#pragma once

namespace zelvar {

// Results of a dialog's DoModal. A dialog's own Cancel or No button ends it with 0.
inline constexpr int IDOK = 1;      // consent
inline constexpr int IDCANCEL = 2;  // Esc or the close box

}  // namespace zelvar
