#include <time.h>

#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/CKavelUtilityApp.h"
#include "app/CommandLine.h"
#include "common/Settings.h"

namespace {

void PrintLine(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fputs(bytes.constData(), stream);
    if (!text.endsWith(u'\n')) std::fputc('\n', stream);
}

}  // namespace

int main(int argc, char** argv) {
    // Settle the time zone once, before any thread reads or writes a local time.
    tzset();
    {
        // Help and version need no display, so they are answered before the window framework
        // starts. Other errors wait for it: it takes its own options (-platform, -style, ...)
        // out of the line first.
        QCoreApplication probe(argc, argv);
        zelvar::CommandLine commandLine;
        const zelvar::CommandLine::Request request = commandLine.Parse(probe.arguments());
        if (request.action == zelvar::CommandLine::Action::ShowHelp ||
            request.action == zelvar::CommandLine::Action::ShowVersion) {
            PrintLine(stdout, request.text);
            return 0;
        }
    }
    zelvar::CKavelUtilityApp app(argc, argv);
    zelvar::CommandLine commandLine;
    const zelvar::CommandLine::Request request = commandLine.Parse(app.arguments());
    if (request.action != zelvar::CommandLine::Action::Run) {
        PrintLine(stderr, request.text);
        return zelvar::CommandLine::kUsageExitCode;
    }
    zelvar::SettingsProblems problems;
    const zelvar::Settings settings =
        zelvar::Settings::Load(zelvar::SettingsFiles::Default(), problems);
    for (const std::string& warning : problems.warnings) {
        PrintLine(stderr,
                  QStringLiteral("zelvar-utility: warning: ") + QString::fromStdString(warning));
    }
    // The window shows the errors too, at start.
    for (const std::string& error : problems.errors) {
        PrintLine(stderr, QStringLiteral("zelvar-utility: ") + QString::fromStdString(error));
    }
    // An option beats the setting.
    const QString cacheDir = request.cacheDir.isEmpty()
                                 ? QString::fromStdString(settings.cacheFolder)
                                 : request.cacheDir;
    if (!cacheDir.isEmpty()) {
        QString error;
        if (!zelvar::CommandLine::EnterCacheDir(cacheDir, error)) {
            PrintLine(stderr, QStringLiteral("zelvar-utility: ") + error);
            return 1;
        }
    }
    return app.InitInstance(settings, problems);
}
