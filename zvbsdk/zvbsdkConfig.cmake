# find_package(zvbsdk): the installed libzvbsdk as the imported target zvbsdk::zvbsdk.
include("${CMAKE_CURRENT_LIST_DIR}/zvbsdkTargets.cmake")
