#pragma once

#include <string>
#include <vector>

namespace zelvar {

// Menu resources.
enum MenuResourceId : int {
    IDR_DEVICE_LIST_MENU = 148,
};

// Commands of the device list's context menu.
enum DeviceListCommand : int {
    ID_POWER_OFF = 32775,
    ID_POWER_RESET = 32776,
    ID_VIEW_DETAILS = 32777,
    ID_DELETE_DEVICE = 32778,
    ID_POWER_SWITCH = 32779,
    ID_ADD_TAGS = 32780,
};

// One item of a pop-up menu; a command id of 0 marks a separator.
struct MenuItemTemplate {
    int command = 0;
    std::u16string text;
};

// The items of the first pop-up of a menu resource; empty for a menu the program does not have.
const std::vector<MenuItemTemplate>& FindMenuTemplate(int id);

}  // namespace zelvar
