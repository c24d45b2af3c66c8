#pragma once

#include <QApplication>

#include "app/QtLogSink.h"

namespace zelvar {

// The application object: prepares Qt, runs the main window until it closes, and ends.
class CKavelUtilityApp : public QApplication {
    Q_OBJECT
public:
    // The core's log goes to Qt logging from here until the application object ends.
    CKavelUtilityApp(int& argc, char** argv);
    ~CKavelUtilityApp() override;

    // Runs the whole program; returns the process's exit code.
    int InitInstance();

private:
    QtLogSink m_logSink;
};

}  // namespace zelvar
