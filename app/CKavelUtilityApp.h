#pragma once

#include <QApplication>

#include "app/QtLogSink.h"
#include "common/Settings.h"

namespace zelvar {

// The application object: prepares Qt, runs the main window until it closes, and ends.
class CKavelUtilityApp : public QApplication {
    Q_OBJECT
public:
    // The core's log goes to Qt logging from here until the application object ends.
    CKavelUtilityApp(int& argc, char** argv);
    ~CKavelUtilityApp() override;

    // Runs the whole program with these settings; returns the process's exit code. With errors
    // in `problems`, the window works with its cache only.
    int InitInstance(const Settings& settings, const SettingsProblems& problems);

private:
    QtLogSink m_logSink;
};

}  // namespace zelvar
