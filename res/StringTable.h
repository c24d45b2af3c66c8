#pragma once

#include <string>

namespace zelvar {

// Ids of the program's string table. Every text the user sees comes from here.
enum StringId : int {
    IDS_SCAN_DEVICE = 131,
    IDS_ADD_DEVICE = 132,
    IDS_SERIAL_NUMBER = 133,
    IDS_TAGS = 134,
    IDS_IP = 135,
    IDS_LAST_ACTIVITY_TIME = 136,
    IDS_DEVICE_INFORMATION = 137,
    IDS_TOTAL_DEVICES = 139,
    IDS_POWER_RESET = 140,
    IDS_POWER_OFF = 141,
    IDS_POWER_SWITCH = 142,
    IDS_SEARCHING_DEVICES = 145,
    IDS_MANUFACTURER = 146,
    IDS_MODEL = 147,
    IDS_AGENT_VERSION = 148,
    IDS_ADD_DEVICE_PROMPT = 149,
    IDS_DELETE_QUESTION = 150,
    IDS_CANCEL = 151,
    IDS_YES = 153,
    IDS_GROUP_ACTION = 154,
    IDS_SEARCH_PROMPT = 155,
    IDS_ADD = 156,
    IDS_NO = 157,
    IDS_PROGRESS_MANY = 158,
    IDS_RESULT_MANY_OK = 159,
    IDS_PROGRESS_ONE = 160,
    IDS_RESULT_ONE_OK = 161,
    IDS_RESULT_ONE_FAILED = 162,
    IDS_VIEW_DETAIL_LINK = 163,
    IDS_TRY_AGAIN_LINK = 164,
    IDS_TRY_AGAIN = 165,
    IDS_FAILED_EXPLANATION = 166,
    IDS_DEVICES = 167,
    IDS_DEVICE_ADDED = 168,
    IDS_DEVICE_DELETED = 169,
    IDS_RESULT_MANY_SWITCHED = 170,
    IDS_RESULT_MANY_SOME_FAILED = 171,
    IDS_ADD_TAGS = 172,
    IDS_RESULT_MANY_ALL_FAILED = 173,
    IDS_ADD_TAGS_PROMPT = 174,
    IDS_TAGS_LABEL = 175,
    IDS_SAVE = 176,
    IDS_INVALID_IP = 177,
    IDS_UPDATE_QUESTION = 178,
};

// The text of a string-table entry; an empty text for an id the table does not hold.
const std::u16string& LoadResString(int id);

}  // namespace zelvar
