/*
 * Sets up the Qt application and runs its main window. The constructor sets the program's
 * identity, font substitutes and log sink before InitInstance builds the dialog, which blocks in
 * DoModal until it closes.
 */
#include "app/CKavelUtilityApp.h"

#include <QIcon>

#include "app/CKavelUtilityDlg.h"
#include "common/Version.h"
#include "power/ZvbsdkPowerCall.h"
#include "res/ResourceIds.h"
#include "ui/widgets/DesignFonts.h"
#include "ui/widgets/PngImage.h"

namespace zelvar {

CKavelUtilityApp::CKavelUtilityApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("zelvar-utility"));
    setOrganizationDomain(QStringLiteral("zelvar.com"));
    setApplicationVersion(QStringLiteral(ZELVAR_DISPLAY_VERSION));
    setDesktopFileName(QStringLiteral("com.zelvar.UtilityTool"));
    // Every window and dialog asks for the designed faces and gets their stand-ins.
    InstallDesignFontSubstitutes();
    InstallLogSink(&m_logSink);
}

// Detaches the sink first, since m_logSink is destroyed right after this body.
CKavelUtilityApp::~CKavelUtilityApp() { InstallLogSink(nullptr); }

int CKavelUtilityApp::InitInstance(const Settings& settings, const SettingsProblems& problems) {
    setWindowIcon(QIcon(PictureResourcePath(IDI_MAIN, u"ico")));
    CKavelUtilityDlg dialog(ZvbsdkPowerCall(settings), settings, problems);
    dialog.DoModal();
    // The dialog's result is dropped: however it closes, the exit code is 0.
    return 0;
}

}  // namespace zelvar
