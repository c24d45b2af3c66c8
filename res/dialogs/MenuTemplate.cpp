/*
 * Looks up a pop-up menu's items by resource id in function-local static tables, built on the
 * first call, so the returned references stay valid between calls.
 */
#include "res/dialogs/MenuTemplate.h"

namespace zelvar {

const std::vector<MenuItemTemplate>& FindMenuTemplate(int id) {
    static const std::vector<MenuItemTemplate> none;
    static const std::vector<MenuItemTemplate> deviceList{
        {ID_POWER_SWITCH, u"&Power Switch"}, {ID_POWER_OFF, u"Power &Off"},
        {ID_POWER_RESET, u"Power &Reset"},   {0, {}},
        {ID_VIEW_DETAILS, u"&View Details"}, {ID_ADD_TAGS, u"&Add Tags"},
        {ID_DELETE_DEVICE, u"&Delete"},
    };
    return id == IDR_DEVICE_LIST_MENU ? deviceList : none;
}

}  // namespace zelvar
