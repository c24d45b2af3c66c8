/*
 * Describes five dialogs as compile-time data: one control array for each, a template that joins
 * it with size, caption and font, and a function that hands the template out. The templates hold
 * views of the arrays and texts, not copies, so everything they point to has static storage. Entry
 * order is tab order, which in places differs from the order on screen.
 */
#include "res/dialogs/DialogTemplates.h"

#include <array>

#include "res/dialogs/DialogResourceIds.h"

namespace zelvar {

namespace {

using K = ControlKind;

// A named array and not a temporary, since the templates keep a view of these characters.
constexpr char16_t kFontFace[] = u"Century Gothic";
constexpr int kFontPoints = 10;
// The style shared by the edit fields here: framed, reachable with Tab, and scrolling sideways
// when the text is wider than the field.
constexpr unsigned kField = kBorder | kAutoHScroll | kTabStop;
// The same sample text fills each value control of the device information dialog.
constexpr char16_t kValue[] = u"#1234567890";

// Each label sits 12 units above its field, for example 33 and 45 for the serial number. Add comes
// before Cancel in the list, so Tab reaches it first although it lies to the right. The image
// version box is the last entry and follows the buttons in tab order, though it is drawn above
// them. Its label has its wording here; the string table has no entry for it.
constexpr std::array kAddDeviceControls{
    ControlTemplate{IDC_ADD_DEVICE_PROMPT, K::Static, 18, 17, 181, 8, u"Static", kStyleNone,
                    "promptLabel"},
    ControlTemplate{IDC_ADD_DEVICE_SERIAL_LABEL, K::Static, 18, 33, 48, 8, u"Static", kStyleNone,
                    "serialLabel"},
    ControlTemplate{IDC_ADD_DEVICE_SERIAL, K::Edit, 18, 45, 175, 12, u"", kField, "serialEdit"},
    ControlTemplate{IDC_ADD_DEVICE_IP_LABEL, K::Static, 20, 69, 9, 8, u"Static", kStyleNone,
                    "ipLabel"},
    ControlTemplate{IDC_ADD_DEVICE_IP, K::Edit, 20, 81, 175, 12, u"", kField, "ipEdit"},
    ControlTemplate{IDC_ADD_DEVICE_TAGS_LABEL, K::Static, 20, 104, 17, 8, u"Static", kStyleNone,
                    "tagsLabel"},
    ControlTemplate{IDC_ADD_DEVICE_TAGS, K::Edit, 20, 116, 175, 12, u"", kField, "tagsEdit"},
    ControlTemplate{IDC_ADD_DEVICE_ADD, K::PushButton, 173, 174, 35, 14, u"&Add", kTabStop,
                    "addButton"},
    ControlTemplate{IDC_ADD_DEVICE_CANCEL, K::PushButton, 136, 174, 35, 14, u"&Cancel", kTabStop,
                    "cancelButton"},
    ControlTemplate{IDC_ADD_DEVICE_IMAGE_LABEL, K::Static, 20, 139, 49, 8, u"Image Version:",
                    kStyleNone, "imageVersionLabel"},
    ControlTemplate{IDC_ADD_DEVICE_IMAGE_VERSION, K::ComboBox, 20, 151, 175, 30, u"",
                    kDropDown | kSorted | kVScroll | kTabStop, "imageVersionBox"},
};

// Yes precedes No in the list but stands to its right: No ends at 146 (114 + 32) and Yes starts at
// 150.
constexpr std::array kDeleteDeviceControls{
    ControlTemplate{IDC_DELETE_QUESTION, K::Static, 18, 19, 149, 8, u"Static", kStyleNone,
                    "questionLabel"},
    ControlTemplate{IDC_DELETE_YES, K::PushButton, 150, 40, 32, 14, u"&Yes", kTabStop, "yesButton"},
    ControlTemplate{IDC_DELETE_NO, K::PushButton, 114, 40, 32, 14, u"&No", kTabStop, "noButton"},
};

// Labels on the left, values from x 95. Two etched lines, one unit high, split the rows into three
// groups. The tags value is 30 units high where the others have 8, and ends at 79 (49 + 30), just
// above the line at 83; making it taller means moving what lies below. No control here is a tab
// stop.
constexpr std::array kDeviceInfoControls{
    ControlTemplate{IDC_INFO_SERIAL_LABEL, K::Static, 22, 15, 48, 8, u"Static", kStyleNone,
                    "serialLabel"},
    ControlTemplate{IDC_INFO_SERIAL, K::Static, 95, 15, 145, 8, kValue, kStyleNone, "serialValue"},
    ControlTemplate{IDC_INFO_IP_LABEL, K::Static, 22, 32, 9, 8, u"Static", kStyleNone, "ipLabel"},
    ControlTemplate{IDC_INFO_IP, K::Static, 95, 32, 145, 8, kValue, kStyleNone, "ipValue"},
    ControlTemplate{IDC_INFO_TAGS_LABEL, K::Static, 22, 49, 17, 8, u"Static", kStyleNone,
                    "tagsLabel"},
    ControlTemplate{IDC_INFO_TAGS, K::Static, 95, 49, 159, 30, kValue, kStyleNone, "tagsValue"},
    ControlTemplate{-1, K::Static, 22, 83, 219, 1, u"", kEtchedHorizontal},
    ControlTemplate{IDC_INFO_MANUFACTURER_LABEL, K::Static, 23, 94, 46, 8, u"Static", kStyleNone,
                    "manufacturerLabel"},
    ControlTemplate{IDC_INFO_MANUFACTURER, K::Static, 95, 94, 145, 8, kValue, kStyleNone,
                    "manufacturerValue"},
    ControlTemplate{IDC_INFO_MODEL_LABEL, K::Static, 23, 111, 23, 8, u"Static", kStyleNone,
                    "modelLabel"},
    ControlTemplate{IDC_INFO_MODEL, K::Static, 95, 111, 145, 8, kValue, kStyleNone, "modelValue"},
    ControlTemplate{-1, K::Static, 23, 128, 219, 1, u"", kEtchedHorizontal},
    ControlTemplate{IDC_INFO_AGENT_VERSION_LABEL, K::Static, 23, 138, 48, 8, u"Static", kStyleNone,
                    "agentVersionLabel"},
    ControlTemplate{IDC_INFO_AGENT_VERSION, K::Static, 95, 138, 145, 8, kValue, kStyleNone,
                    "agentVersionValue"},
    ControlTemplate{IDC_INFO_IMAGE_VERSION_LABEL, K::Static, 23, 153, 49, 8, u"Image Version:",
                    kStyleNone, "imageVersionLabel"},
    ControlTemplate{IDC_INFO_IMAGE_VERSION, K::Static, 95, 153, 145, 8, kValue, kStyleNone,
                    "imageVersionValue"},
};

// Without kSingleSelection, unlike the main window's list, so the style does not limit the
// selection to one row. The list and the Try Again button share the right edge at 213 (7 + 206 and
// 173 + 40), so change their widths together.
constexpr std::array kFailDeviceListControls{
    ControlTemplate{IDC_FAIL_EXPLANATION, K::Static, 7, 7, 206, 25, u"Static", kStyleNone,
                    "explanationLabel"},
    ControlTemplate{IDC_FAIL_LIST, K::ListView, 7, 34, 206, 147, u"", kBorder | kTabStop,
                    "failedList"},
    ControlTemplate{IDC_FAIL_TRY_AGAIN, K::PushButton, 173, 186, 40, 14, u"&Try Again", kTabStop,
                    "tryAgainButton"},
    ControlTemplate{IDC_FAIL_CANCEL, K::PushButton, 132, 186, 40, 14, u"&Cancel", kTabStop,
                    "cancelButton"},
};

// Save comes before Cancel in tab order and lies to its right: Cancel ends at 258 (223 + 35), two
// units before Save at 260.
constexpr std::array kAddTagsControls{
    ControlTemplate{IDC_ADD_TAGS_PROMPT, K::Static, 15, 15, 179, 8, u"Static", kStyleNone,
                    "promptLabel"},
    ControlTemplate{IDC_ADD_TAGS_LABEL, K::Static, 14, 30, 15, 8, u"Static", kStyleNone,
                    "tagsLabel"},
    ControlTemplate{IDC_ADD_TAGS_EDIT, K::Edit, 15, 44, 279, 12, u"", kField, "tagsEdit"},
    ControlTemplate{IDC_ADD_TAGS_SAVE, K::PushButton, 260, 75, 35, 14, u"&Save", kTabStop,
                    "saveButton"},
    ControlTemplate{IDC_ADD_TAGS_CANCEL, K::PushButton, 223, 75, 35, 14, u"&Cancel", kTabStop,
                    "cancelButton"},
};

// The Add button ends 7 units from the right and bottom edges: 173 + 35 = 208 of 215 and 174 + 14
// = 188 of 195. The delete and failed-device dialogs keep the same margin, so a new size calls for
// moving the buttons too.
constexpr DialogTemplate kAddDevice{
    IDD_ADD_DEVICE, 215, 195, u"Add Device", kFontFace, kFontPoints, kAddDeviceControls};
constexpr DialogTemplate kDeleteDevice{
    IDD_DELETE_DEVICE, 189, 61, u"Delete Device", kFontFace, kFontPoints, kDeleteDeviceControls};
// The last row ends at 161 (153 + 8). Another one 15 units lower would end at 176, past the height
// of 175, so adding a row means raising the height.
constexpr DialogTemplate kDeviceInfo{
    IDD_DEVICE_INFO, 261, 175, u"Device Information", kFontFace, kFontPoints, kDeviceInfoControls};
constexpr DialogTemplate kFailDeviceList{
    IDD_FAIL_DEVICE_LIST, 220, 207, u"Dialog", kFontFace, kFontPoints, kFailDeviceListControls};
constexpr DialogTemplate kAddTags{IDD_ADD_TAGS,    309, 96, u"Add Tags", kFontFace, kFontPoints,
                                  kAddTagsControls};

}  // namespace

// This and the four functions below return references to constants, so callers may keep them and
// two calls give the same object.
const DialogTemplate& AddDeviceTemplate() { return kAddDevice; }

const DialogTemplate& DeleteDeviceTemplate() { return kDeleteDevice; }

const DialogTemplate& DeviceInfoTemplate() { return kDeviceInfo; }

const DialogTemplate& FailDeviceListTemplate() { return kFailDeviceList; }

const DialogTemplate& AddTagsTemplate() { return kAddTags; }

}  // namespace zelvar
