#pragma once

#include <string>

namespace zelvar {

// Pictures of the status line.
inline constexpr int kStatusIconInfo = 145;
inline constexpr int kStatusIconSuccess = 155;
inline constexpr int kStatusIconFailure = 156;
// The device list's "Last Activity Time" column.
inline constexpr int kLastActivityColumn = 3;

// What a power run asks of the main window. The worker calls these on its own thread, one after
// another; StartPowerRun calls some of them on the thread that starts the run (the UI thread).
// A window implementation carries each call out on the UI thread and returns when it is done
// (directly when already on the UI thread), or returns at once once the window is closing, so
// that the run can be stopped and joined without waiting for the UI thread.
class IPowerHost {
public:
    virtual ~IPowerHost() = default;
    // Scan Device 1000, Add Device 1001, Group Action 1002, the search box 1003, the list 1006.
    virtual void EnableRunControls(bool enabled) = 0;
    // "View Detail" 1039 and "Try Again" 1040 together.
    virtual void SetStatusLinksVisible(bool visible) = 0;
    virtual void SetStatusIcon(int pngId) = 0;
    virtual void SetStatusCloseEnabled(bool enabled) = 0;
    virtual void ShowStatusMessage(const std::u16string& text) = 0;
    // The cell of every list row that shows the device.
    virtual void SetDeviceCell(const std::u16string& sn, int column,
                               const std::u16string& text) = 0;
};

}  // namespace zelvar
