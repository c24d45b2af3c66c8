/*
 * Stores a control's id as a Qt property; one that is absent or not convertible to a number reads
 * as 0.
 */
#include "ui/widgets/ControlIds.h"

#include <QVariant>

namespace zelvar {

void SetControlId(QWidget& control, int id) { control.setProperty(kControlIdProperty, id); }

int ControlId(const QObject& control) {
    bool ok = false;
    const int id = control.property(kControlIdProperty).toInt(&ok);
    return ok ? id : 0;
}

}  // namespace zelvar
