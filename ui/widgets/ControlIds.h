#pragma once

#include <QString>
#include <QWidget>

namespace zelvar {

// Controls carry their template id in the property "controlId", so windows, tests and other
// developers find them by the ids the templates give; their object names are free for readable
// names.
inline constexpr char kControlIdProperty[] = "controlId";

void SetControlId(QWidget& control, int id);
// The id of a control, or 0 when it has none.
int ControlId(const QObject& control);

// The first descendant of `root` with that id and type, or null.
template <class T = QWidget>
T* FindControl(const QWidget* root, int id) {
    if (!root) return nullptr;
    for (T* child : root->findChildren<T*>())
        if (ControlId(*child) == id) return child;
    return nullptr;
}

// The direct child of `root` with that id and type, or null.
template <class T = QWidget>
T* FindDirectControl(const QWidget* root, int id) {
    if (!root) return nullptr;
    for (T* child : root->findChildren<T*>(Qt::FindDirectChildrenOnly))
        if (ControlId(*child) == id) return child;
    return nullptr;
}

}  // namespace zelvar
