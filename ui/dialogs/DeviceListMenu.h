#pragma once

#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace zelvar {

// The device list's context menu (menu 148): Power Switch, Power Off, Power Reset, a separator,
// View Details, Add Tags and Delete, all enabled. Each action carries its command id (the
// DeviceListCommand values) as its data and its id as text as its object name.
std::unique_ptr<QMenu> CreateDeviceListMenu(QWidget* parent = nullptr);

// The command id an action of that menu carries; 0 for none.
int MenuCommandId(const QAction* action);

}  // namespace zelvar
