/*
 * Maps string ids to UTF-16 texts. The table is built on the first lookup and not changed
 * afterwards, so the references handed out stay valid while the program runs normally.
 */
#include "res/StringTable.h"

#include <map>

namespace zelvar {

namespace {

// Being local to the function, the map exists by the time it is first used, even from another
// file's static initialiser.
const std::map<int, std::u16string>& Table() {
    // Placeholders follow printf and are filled by position, so their number, type and order must
    // fit the arguments passed. "%%" yields one percent sign: 40 gives "Searching Devices(40%)". A
    // "%s" directly after "power" needs a word ending, not a word. If an id is entered twice, the
    // map keeps the first text and silently drops the second.
    static const std::map<int, std::u16string> table{
        {IDS_SCAN_DEVICE, u"Scan Device"},
        {IDS_ADD_DEVICE, u"Add Device"},
        {IDS_SERIAL_NUMBER, u"Serial Number"},
        {IDS_TAGS, u"Tags"},
        {IDS_IP, u"IP"},
        {IDS_LAST_ACTIVITY_TIME, u"Last Activity Time"},
        {IDS_DEVICE_INFORMATION, u"Device Information"},
        {IDS_TOTAL_DEVICES, u"Total %d Devices"},
        {IDS_POWER_RESET, u"Power Reset"},
        {IDS_POWER_OFF, u"Power Off"},
        {IDS_POWER_SWITCH, u"Power Switch"},
        {IDS_SEARCHING_DEVICES, u"Searching Devices(%d%%)"},
        {IDS_MANUFACTURER, u"Manufacturer"},
        {IDS_MODEL, u"Model"},
        {IDS_AGENT_VERSION, u"Agent Version"},
        {IDS_ADD_DEVICE_PROMPT, u"Please enter serial number and IP to add a new device."},
        {IDS_DELETE_QUESTION, u"Are you sure you want to delete the deivces?"},
        {IDS_CANCEL, u"&Cancel"},
        {IDS_YES, u"&Yes"},
        {IDS_GROUP_ACTION, u"Group Action"},
        {IDS_SEARCH_PROMPT, u"Search device serial number"},
        {IDS_ADD, u"&Add"},
        {IDS_NO, u"&No"},
        {IDS_PROGRESS_MANY, u"%s the %d selected devices(%d/%d)..."},
        {IDS_RESULT_MANY_OK, u"The %d selected devices have been %s."},
        {IDS_PROGRESS_ONE, u"%s %s."},
        {IDS_RESULT_ONE_OK, u"%s have been power%s."},
        {IDS_RESULT_ONE_FAILED, u"Failed to power %s %s."},
        {IDS_VIEW_DETAIL_LINK, u"<a>View Detail</a>"},
        {IDS_TRY_AGAIN_LINK, u"<a>Try Again</a>"},
        {IDS_TRY_AGAIN, u"&Try Again"},
        {IDS_FAILED_EXPLANATION,
         u"These are the selected devices failed to %s, you can select the devices and try to %s "
         u"again."},
        {IDS_DEVICES, u"DEVICES"},
        {IDS_DEVICE_ADDED, u"%s has been added."},
        {IDS_DEVICE_DELETED, u"%s has been deleted."},
        {IDS_RESULT_MANY_SWITCHED,
         u"The power states has been switched on the %d selected devices."},
        {IDS_RESULT_MANY_SOME_FAILED, u"Failed to %s %d of the %d selected devices."},
        {IDS_ADD_TAGS, u"Add Tags"},
        {IDS_RESULT_MANY_ALL_FAILED, u"Failed to %s the %d selected devices."},
        {IDS_ADD_TAGS_PROMPT, u"Adding tags to devices to make them easier to search."},
        {IDS_TAGS_LABEL, u"Tags"},
        {IDS_SAVE, u"&Save"},
        {IDS_INVALID_IP, u"The IP address is invalid."},
        {IDS_UPDATE_QUESTION, u"Are you sure you want to update the deivce?"},
    };
    return table;
}

}  // namespace

const std::u16string& LoadResString(int id) {
    // Static because the function returns a reference; a local string would be gone on return.
    static const std::u16string empty;
    const auto& table = Table();
    const auto it = table.find(id);
    // An unknown id is not reported, so a forgotten entry shows up as a blank text.
    return it == table.end() ? empty : it->second;
}

}  // namespace zelvar
