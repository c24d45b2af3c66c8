#pragma once

namespace zelvar {

// Pictures compiled into the program (res/images, drawn by res/draw_pictures.py).
enum PictureId : int {
    IDI_MAIN = 128,            // main icon
    IDB_STATUS_INFO = 145,     // grey disc with a white i
    IDB_STATUS_CLOSE = 146,    // grey cross, the status line's close glyph
    IDB_HEADER_BOXES = 147,    // 48 x 16: empty, empty box, ticked box; magenta transparent
    IDB_STATUS_SUCCESS = 155,  // green disc with a white check mark
    IDB_STATUS_FAILURE = 156,  // red disc with a white cross
    IDB_SCAN_GLYPH = 164,      // black device outline
    IDB_ADD_GLYPH = 165,       // black plus sign
    IDI_SEARCH = 170,          // search symbol, 16 x 16
};

// The main window, template 102.
enum MainWindowId : int {
    IDD_MAIN_WINDOW = 102,
    IDC_SCAN_DEVICE = 1000,
    IDC_ADD_DEVICE = 1001,
    IDC_GROUP_ACTION = 1002,
    IDC_SEARCH = 1003,
    IDC_STATUS_CLOSE = 1005,
    IDC_DEVICE_LIST = 1006,
    IDC_SCAN_PROGRESS = 1007,
    IDC_STATUS_ICON = 1008,
    IDC_STATUS_TEXT = 1009,
    IDC_SCAN_PROGRESS_LABEL = 1033,
    IDC_TOTAL_LABEL = 1034,
    IDC_VIEW_DETAIL_LINK = 1039,
    IDC_TRY_AGAIN_LINK = 1040,
};

}  // namespace zelvar
