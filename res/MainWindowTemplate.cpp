/*
 * Holds the main window's layout as compile-time constants. The template refers to the control
 * array through a span and does not own it, so both live in static storage, and callers get a
 * reference to the one shared instance.
 */
#include <array>

#include "res/DialogTemplate.h"
#include "res/ResourceIds.h"

namespace zelvar {

namespace {

using K = ControlKind;

// The order of entries is the tab order, so moving a line changes keyboard navigation. The frames
// run from x 7 to 411 (7 + 404), leaving 7 units to the right edge at 418. The total label and the
// progress bar both start at x 329 in the bottom row and overlap, so they cannot be readable there
// at the same time.
constexpr std::array kMainWindowControls{
    ControlTemplate{-1, K::GroupBox, 7, 3, 404, 26, u"", kStyleNone},
    ControlTemplate{IDC_SCAN_DEVICE, K::PushButton, 9, 11, 62, 13, u"Button1", kTabStop,
                    "scanButton"},
    ControlTemplate{IDC_ADD_DEVICE, K::PushButton, 73, 11, 62, 13, u"Button1", kTabStop,
                    "addButton"},
    ControlTemplate{IDC_GROUP_ACTION, K::ComboBox, 138, 12, 62, 60, u"",
                    kDropDown | kSorted | kVScroll | kTabStop, "groupActionBox"},
    ControlTemplate{IDC_SEARCH, K::Edit, 272, 12, 137, 12, u"", kBorder | kAutoHScroll | kTabStop,
                    "searchBox"},
    ControlTemplate{-1, K::GroupBox, 7, 28, 404, 26, u"", kStyleNone},
    ControlTemplate{IDC_STATUS_ICON, K::Static, 12, 37, 16, 12, u"png", kCenterImage, "statusIcon"},
    ControlTemplate{IDC_STATUS_CLOSE, K::PushButton, 388, 36, 22, 14, u"", kStyleNone,
                    "statusCloseButton"},
    ControlTemplate{IDC_DEVICE_LIST, K::ListView, 7, 59, 404, 222, u"",
                    kBorder | kTabStop | kSingleSelection, "deviceList"},
    ControlTemplate{-1, K::GroupBox, 7, 280, 404, 13, u"", kGroup},
    ControlTemplate{IDC_SCAN_PROGRESS_LABEL, K::Static, 249, 284, 79, 8, u"Searching Devices(40%)",
                    kGroup, "scanProgressLabel"},
    ControlTemplate{IDC_SCAN_PROGRESS, K::ProgressBar, 329, 285, 80, 6, u"", kBorder | kGroup,
                    "scanProgress"},
    ControlTemplate{IDC_STATUS_TEXT, K::Static, 32, 39, 278, 9, u"Static", kStyleNone,
                    "statusText"},
    ControlTemplate{IDC_TOTAL_LABEL, K::Static, 329, 284, 79, 8, u"Total 100 Devices",
                    kAlignRight | kGroup, "totalLabel"},
    ControlTemplate{IDC_VIEW_DETAIL_LINK, K::Link, 348, 39, 39, 10, u"<a>View Detail</a>", kTabStop,
                    "viewDetailLink"},
    ControlTemplate{IDC_TRY_AGAIN_LINK, K::Link, 314, 39, 32, 10, u"<a>Try Again</a>", kTabStop,
                    "tryAgainLink"},
};

// The span takes its length from the array, so a new control needs no count here. The bottom frame
// ends at 293 (280 + 13) of 300.
constexpr DialogTemplate kMainWindow{
    IDD_MAIN_WINDOW, 418, 300, u"Zelvar Utility Tool", u"Century Gothic", 10, kMainWindowControls};

}  // namespace

const DialogTemplate& MainWindowTemplate() { return kMainWindow; }

}  // namespace zelvar
