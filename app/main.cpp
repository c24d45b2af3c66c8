#include "app/CKavelUtilityApp.h"

int main(int argc, char** argv) {
    zelvar::CKavelUtilityApp app(argc, argv);
    return app.InitInstance();
}
