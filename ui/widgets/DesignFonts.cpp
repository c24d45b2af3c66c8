#include "ui/widgets/DesignFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace zelvar {

void InstallDesignFontSubstitutes() {
    // URW Gothic is a clone of the typeface Century Gothic was drawn to match; Carlito keeps
    // Calibri's metrics.
    QFont::insertSubstitution(kDesignFace, QStringLiteral("URW Gothic"));
    QFont::insertSubstitution(kPromptFace, QStringLiteral("Carlito"));
}

bool FaceAvailable(const QString& face) {
    if (QFontDatabase::hasFamily(face)) return true;
    const QStringList substitutes = QFont::substitutes(face);
    for (const QString& substitute : substitutes) {
        if (QFontDatabase::hasFamily(substitute)) return true;
    }
    return false;
}

}  // namespace zelvar
