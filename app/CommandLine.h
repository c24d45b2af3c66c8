#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace zelvar {

// The options of the window program: help, version and where the device cache lives. Parsing
// neither prints nor exits, so that main() decides and tests can look at the result.
class CommandLine {
public:
    enum class Action { Run, ShowHelp, ShowVersion, Fail };

    struct Request {
        Action action = Action::Run;
        // The folder to keep cache.db in; empty keeps the working folder.
        QString cacheDir;
        // The help or version text, or the error line, for the actions that print.
        QString text;
    };

    // Exit code of a command line the program does not understand.
    static constexpr int kUsageExitCode = 2;

    CommandLine();

    // arguments[0] is the program. Needs a QCoreApplication for the help text.
    Request Parse(const QStringList& arguments);

    // $XDG_DATA_HOME/zelvar, or ~/.local/share/zelvar where the variable is unset, empty or
    // relative.
    static QString UserCacheDir();

    // Makes the folder when missing and makes it the working folder; on failure says why in
    // `error` and leaves the working folder as it was.
    static bool EnterCacheDir(const QString& dir, QString& error);

    // The line --version prints.
    static QString VersionText();

private:
    QString HelpText(const QString& program) const;

    QCommandLineParser m_parser;
    QCommandLineOption m_helpOption;
    QCommandLineOption m_versionOption;
    QCommandLineOption m_cacheDirOption;
    QCommandLineOption m_userCacheDirOption;
};

}  // namespace zelvar
