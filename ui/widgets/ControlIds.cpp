#include "ui/widgets/ControlIds.h"

namespace zelvar {

QString ControlName(int id) { return QString::number(id); }

void SetControlId(QWidget& control, int id) { control.setObjectName(ControlName(id)); }

int ControlId(const QWidget& control) {
    bool ok = false;
    const int id = control.objectName().toInt(&ok);
    return ok ? id : 0;
}

}  // namespace zelvar
