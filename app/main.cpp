#include <time.h>

#include "app/CKavelUtilityApp.h"

int main(int argc, char** argv) {
    // Settle the time zone once, before any thread reads or writes a local time.
    tzset();
    zelvar::CKavelUtilityApp app(argc, argv);
    return app.InitInstance();
}
