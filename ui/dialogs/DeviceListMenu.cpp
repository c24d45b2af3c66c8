/*
 * Builds a popup menu from the menu template, with command id 0 standing for a separator.
 */
#include "ui/dialogs/DeviceListMenu.h"

#include <QAction>
#include <QMenu>

#include "res/dialogs/MenuTemplate.h"

namespace zelvar {

// With a parent given, the returned pointer must destroy the menu before the parent goes, because
// a QWidget deletes its children.
std::unique_ptr<QMenu> CreateDeviceListMenu(QWidget* parent) {
    auto menu = std::make_unique<QMenu>(parent);
    for (const MenuItemTemplate& item : FindMenuTemplate(IDR_DEVICE_LIST_MENU)) {
        if (item.command == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdU16String(item.text));
        action->setData(item.command);
        action->setObjectName(QString::number(item.command));
    }
    return menu;
}

// A null action, as QMenu::exec returns when the menu is dismissed, gives 0; so does a separator,
// which has no data.
int MenuCommandId(const QAction* action) { return action == nullptr ? 0 : action->data().toInt(); }

}  // namespace zelvar
