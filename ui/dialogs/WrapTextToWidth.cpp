#include "ui/dialogs/WrapTextToWidth.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace zelvar {

namespace {

using namespace Qt::StringLiterals;

// The end of the character that starts at position: a surrogate pair counts as one character,
// so a line never ends between its halves.
qsizetype NextCharacterEnd(const QString& text, qsizetype position) {
    if (position + 1 < text.size() && text.at(position).isHighSurrogate() &&
        text.at(position + 1).isLowSurrogate()) {
        return position + 2;
    }
    return position + 1;
}

}  // namespace

QString WrapTextToWidth(const QString& text, const QWidget* control) {
    if (control == nullptr) {
        return text;
    }
    const int width = control->width();
    const QFontMetrics metrics(control->font());
    QStringList lines;
    QString rest = text;
    qsizetype fitting = 0;  // length of the longest prefix known to fit
    qsizetype length = NextCharacterEnd(rest, 0);
    while (length <= rest.size()) {
        if (metrics.horizontalAdvance(rest.left(length)) <= width) {
            fitting = length;
            length = NextCharacterEnd(rest, length);
            continue;
        }
        // A first character that does not fit on its own goes on a line of its own.
        const qsizetype cut = fitting > 0 ? fitting : length;
        const QString line = rest.left(cut);
        const qsizetype blank = line.lastIndexOf(u' ');
        if (blank >= 0 && !line.endsWith(u' ')) {
            lines.append(line.left(blank));
            rest.remove(0, blank + 1);
        } else {
            lines.append(line);
            rest.remove(0, cut);
        }
        fitting = 0;
        length = NextCharacterEnd(rest, 0);
    }
    if (!rest.isEmpty()) {
        lines.append(rest);
    }
    return lines.join(u"\n\r"_s);
}

void SetWrappedText(QLabel* label, const QString& wrappedText) {
    if (label != nullptr) {
        label->setText(QString(wrappedText).replace(u"\n\r"_s, u"\n"_s));
    }
}

}  // namespace zelvar
