#pragma once

#include <QString>
#include <QWidget>

namespace zelvar {

// Controls carry their resource id as their object name ("1006"), so windows, tests and other
// developers find them by the ids the templates give.
QString ControlName(int id);
void SetControlId(QWidget& control, int id);
// The id of a control, or 0 when its name is not a number.
int ControlId(const QWidget& control);

// The first descendant of `root` with that id and type, or null.
template <class T = QWidget>
T* FindControl(const QWidget* root, int id) {
    return root ? root->findChild<T*>(ControlName(id)) : nullptr;
}

}  // namespace zelvar
