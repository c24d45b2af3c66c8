/*
 * Turns the window program's arguments into a Request for the caller to act on, and prepares the
 * folder that holds cache.db. The constructor registers the options with one parser; Parse then
 * checks the outcome in a fixed order and returns at the first case that applies. Parse only names
 * the cache folder: making it and moving into it is left to EnterCacheDir, which changes the
 * working folder of the whole process.
 */
#include "app/CommandLine.h"

#include <QDir>
#include <QFileInfo>

#include "common/Version.h"

namespace zelvar {

using namespace Qt::StringLiterals;

namespace {

constexpr char16_t kProgramName[] = u"zelvar-utility";

}  // namespace

CommandLine::CommandLine()
    : m_helpOption({QStringLiteral("h"), QStringLiteral("help")},
                   QStringLiteral("Show this help and exit.")),
      m_versionOption({QStringLiteral("v"), QStringLiteral("version")},
                      QStringLiteral("Show the version and exit.")),
      m_cacheDirOption(QStringLiteral("cache-dir"),
                       QStringLiteral("Keep the device cache (cache.db) in <dir>, made when "
                                      "missing, instead of the working folder."),
                       QStringLiteral("dir")),
      m_userCacheDirOption(
          QStringLiteral("user-cache-dir"),
          QStringLiteral("Keep the device cache in the user's data folder, "
                         "$XDG_DATA_HOME/zelvar (~/.local/share/zelvar when "
                         "unset, empty or relative), made when missing. The desktop menu entry "
                         "starts the program this way.")) {
    m_parser.setApplicationDescription(
        QStringLiteral("Finds Zelvar devices on every attached network, keeps them in a local "
                       "cache and sends them power commands.\n\nThe device cache is the file "
                       "cache.db in the working folder unless an option below or the cache.folder "
                       "setting ($ZELVAR_CACHE_DIR, or zelvar.conf: see zelvar config) moves "
                       "it.\n\nWhen the "
                       "settings have errors (zelvar config lists them), the window says so at "
                       "start and works with its cache only: Scan Device and the power commands "
                       "stay off until the settings are fixed."));
    // Qt's own options such as -platform are single-dash words; never read them as letters.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The parser turns down an option whose name is already taken, and the result is not looked at
    // here, so the names of the four must stay distinct.
    m_parser.addOption(m_helpOption);
    m_parser.addOption(m_versionOption);
    m_parser.addOption(m_cacheDirOption);
    m_parser.addOption(m_userCacheDirOption);
}

CommandLine::Request CommandLine::Parse(const QStringList& arguments) {
    Request request;
    // A failed parse is not reported at once: the parser still notes the options it knows, so
    // "--bogus --help" shows the help instead of an error.
    const bool parsed = m_parser.parse(arguments);
    const QString program = QString::fromUtf16(kProgramName);
    auto fail = [&](const QString& why) {
        request.action = Action::Fail;
        request.text = program + u": "_s + why;
        return request;
    };
    // Help and version win over everything else on the line, as in most programs.
    if (m_parser.isSet(m_helpOption)) {
        request.action = Action::ShowHelp;
        request.text = HelpText(program);
        return request;
    }
    if (m_parser.isSet(m_versionOption)) {
        request.action = Action::ShowVersion;
        request.text = VersionText();
        return request;
    }
    if (!parsed) return fail(m_parser.errorText());
    // Only the first stray word is named: "foo bar" gives "zelvar-utility: unexpected argument
    // 'foo'."
    if (!m_parser.positionalArguments().isEmpty())
        return fail(u"unexpected argument '"_s + m_parser.positionalArguments().constFirst() +
                    u"'."_s);
    const bool userCache = m_parser.isSet(m_userCacheDirOption);
    if (m_parser.isSet(m_cacheDirOption)) {
        if (userCache) return fail(u"--cache-dir and --user-cache-dir exclude each other."_s);
        // values() gives every occurrence, where value() would quietly take the last: "--cache-dir
        // a --cache-dir b" yields two and is refused. A missing value has already failed the
        // parse, so the list has a first element.
        const QStringList values = m_parser.values(m_cacheDirOption);
        if (values.size() > 1) return fail(u"--cache-dir is given more than once."_s);
        // "--cache-dir=" parses with an empty value. It must not get through, because an empty
        // cacheDir means the working folder is kept.
        if (values.constFirst().isEmpty()) return fail(u"--cache-dir needs a folder."_s);
        request.cacheDir = values.constFirst();
    } else if (userCache) {
        request.cacheDir = UserCacheDir();
    }
    return request;
}

QString CommandLine::UserCacheDir() {
    // Unset and empty both arrive as an empty string, which is not absolute, so the one test below
    // covers them too.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG rules ignore a relative value: it would name a folder below wherever the launcher
    // happens to start the program.
    if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + u"/.local/share"_s;
    return base + u"/zelvar"_s;
}

bool CommandLine::EnterCacheDir(const QString& dir, QString& error) {
    // mkpath also makes missing parents and succeeds when the folder exists. A relative `dir`
    // counts from the present working folder, so entering "x" twice ends in x/x.
    if (!QDir().mkpath(dir)) {
        error = u"cannot make the cache folder '"_s + dir + u"'."_s;
        return false;
    }
    if (!QDir::setCurrent(dir)) {
        error = u"cannot enter the cache folder '"_s + dir + u"'."_s;
        return false;
    }
    return true;
}

QString CommandLine::VersionText() {
    // The neighbouring literals join into one string, so ZELVAR_DISPLAY_VERSION has to be a string
    // literal itself.
    return QString::fromUtf16(kProgramName) + u" v" ZELVAR_DISPLAY_VERSION ""_s;
}

QString CommandLine::HelpText(const QString& program) const {
    // Qt names the program by the path it was started with; the help names it by its name.
    QString text = m_parser.helpText();
    // "Usage: " has 7 characters, so the name runs from 7 to `end`: in "Usage: ./bin/zu [options]"
    // `end` is 15 and 8 characters are replaced. A text of another form stays as Qt gave it.
    const qsizetype end = text.indexOf(u" [options]");
    if (text.startsWith(u"Usage: ") && end > 0) text.replace(7, end - 7, program);
    return text;
}

}  // namespace zelvar
