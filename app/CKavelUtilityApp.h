#pragma once

#include <QApplication>

namespace zelvar {

// The application object: prepares Qt, runs the main window until it closes, and ends.
class CKavelUtilityApp : public QApplication {
    Q_OBJECT
public:
    CKavelUtilityApp(int& argc, char** argv);

    // Runs the whole program; returns the process's exit code.
    int InitInstance();
};

}  // namespace zelvar
