#pragma once

#include <span>
#include <string_view>

namespace zelvar {

// A window template as data: positions and sizes in dialog units, converted to pixels with the
// fixed base units of 8 x 17 pixels (ui/widgets/DialogUnits.h). Qt-free, so the numbers can be
// checked and reused by any window.
enum class ControlKind {
    GroupBox,
    PushButton,
    ComboBox,
    Edit,
    Static,
    ListView,
    ProgressBar,
    Link
};

// The template styles that change what a control looks like or does.
enum ControlStyle : unsigned {
    kStyleNone = 0,
    kTabStop = 1u << 0,
    kBorder = 1u << 1,
    kAlignRight = 1u << 2,
    kCenterImage = 1u << 3,
    kGroup = 1u << 4,
    kAutoHScroll = 1u << 5,
    kDropDown = 1u << 6,  // combo box with an edit field
    kSorted = 1u << 7,
    kVScroll = 1u << 8,
    kSingleSelection = 1u << 9,
    kEtchedHorizontal = 1u << 10,  // a static drawn as an etched horizontal line
};

struct ControlTemplate {
    int id;  // -1 for controls nothing refers to
    ControlKind kind;
    int x, y, cx, cy;
    std::u16string_view text;
    unsigned style;
    // The widget's object name, for tests and Qt tools; empty for controls without an id.
    std::string_view name{};
};

struct DialogTemplate {
    int id;
    int cx, cy;
    std::u16string_view caption;
    std::u16string_view fontFace;  // a wish: the system font stands in when it is missing
    int fontPoints;
    std::span<const ControlTemplate> controls;
};

// Template 102, the main window, controls in template (tab) order.
const DialogTemplate& MainWindowTemplate();

}  // namespace zelvar
