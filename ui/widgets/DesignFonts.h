#pragma once

#include <QString>

namespace zelvar {

// The typefaces the windows are designed in. Neither ships with a free system; where they are
// missing, the program's own font substitutions (not the machine's font configuration) stand in
// metric-compatible families, so that texts sized for the design still fit their controls.
inline const QString kDesignFace = QStringLiteral("Century Gothic");  // URW Gothic
inline const QString kPromptFace = QStringLiteral("Calibri");         // Carlito

// Adds the substitutions; any later font of those families gets them. Safe to call again.
void InstallDesignFontSubstitutes();

// True when `face` or one of its substitutes is installed.
bool FaceAvailable(const QString& face);

}  // namespace zelvar
