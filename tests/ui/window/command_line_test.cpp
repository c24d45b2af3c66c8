/*
 * Checks how a list of arguments becomes a request to run, print or fail, which cache folder that
 * request names, and how the folder is entered. Each _data slot fills a table, and the slot of the
 * same name runs once for every row, so a new case is a new row. The tests share the process
 * environment and the current folder: those that depend on XDG_DATA_HOME set or clear it
 * themselves before they look.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "app/CKavelUtilityDlg.h"
#include "app/CommandLine.h"
#include "tests/support/WorkFolder.h"

using namespace Qt::StringLiterals;

// Lets addColumn and QFETCH carry the enum as a column type. The macro specialises a Qt template,
// so it has to stand outside the zelvar namespaces.
Q_DECLARE_METATYPE(zelvar::CommandLine::Action)

namespace zelvar::test {

class CommandLineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<CommandLine::Action>("action");
        QTest::addColumn<QString>("cacheDir");
        // Part of the printed text; for errors the whole line.
        QTest::addColumn<QString>("text");
        using A = CommandLine::Action;
        QTest::newRow("nothing") << QStringList{} << A::Run << QString() << QString();
        QTest::newRow("--help") << QStringList{u"--help"_s} << A::ShowHelp << QString()
                                << u"Usage: zelvar-utility [options]\n"_s;
        QTest::newRow("-h") << QStringList{u"-h"_s} << A::ShowHelp << QString()
                            << u"--cache-dir <dir>"_s;
        QTest::newRow("--version")
            << QStringList{u"--version"_s} << A::ShowVersion << QString() << u"zelvar-utility v"_s;
        QTest::newRow("-v") << QStringList{u"-v"_s} << A::ShowVersion << QString()
                            << u"zelvar-utility v"_s;
        // The bad option comes first and still does not win: a request for the version is answered
        // even when another argument would fail by itself.
        QTest::newRow("version beside a bad option")
            << QStringList{u"--bogus"_s, u"--version"_s} << A::ShowVersion << QString()
            << u"zelvar-utility v"_s;
        QTest::newRow("unknown long option") << QStringList{u"--bogus"_s} << A::Fail << QString()
                                             << u"zelvar-utility: Unknown option 'bogus'."_s;
        // Letters are not bundled, so a Qt word option is never read as -h or -v.
        QTest::newRow("single-dash word with a v")
            << QStringList{u"-reverse"_s} << A::Fail << QString()
            << u"zelvar-utility: Unknown option 'reverse'."_s;
        QTest::newRow("argument") << QStringList{u"cache.db"_s} << A::Fail << QString()
                                  << u"zelvar-utility: unexpected argument 'cache.db'."_s;
        QTest::newRow("cache dir without value")
            << QStringList{u"--cache-dir"_s} << A::Fail << QString()
            << u"zelvar-utility: Missing value after '--cache-dir'."_s;
        // An empty argument counts as a given value, so this is a different failure from the
        // missing value above and has its own message.
        QTest::newRow("cache dir empty")
            << QStringList{u"--cache-dir"_s, QString()} << A::Fail << QString()
            << u"zelvar-utility: --cache-dir needs a folder."_s;
        QTest::newRow("cache dir") << QStringList{u"--cache-dir"_s, u"/srv/zelvar"_s} << A::Run
                                   << u"/srv/zelvar"_s << QString();
        // A relative folder comes back as it was typed; it is not resolved against the current
        // folder here.
        QTest::newRow("cache dir with =")
            << QStringList{u"--cache-dir=rel/dir"_s} << A::Run << u"rel/dir"_s << QString();
        QTest::newRow("cache dir twice")
            << QStringList{u"--cache-dir"_s, u"a"_s, u"--cache-dir"_s, u"b"_s} << A::Fail
            << QString() << u"zelvar-utility: --cache-dir is given more than once."_s;
        QTest::newRow("both cache options")
            << QStringList{u"--user-cache-dir"_s, u"--cache-dir"_s, u"a"_s} << A::Fail << QString()
            << u"zelvar-utility: --cache-dir and --user-cache-dir exclude each other."_s;
        QTest::newRow("user cache dir") << QStringList{u"--user-cache-dir"_s} << A::Run
                                        << u"/home/someone/data/zelvar"_s << QString();
    }
    void parse() {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Action, action);
        QFETCH(QString, cacheDir);
        QFETCH(QString, text);
        // The row for --user-cache-dir expects a folder below this one, so it has to be set before
        // Parse: /home/someone/data gives /home/someone/data/zelvar.
        qputenv("XDG_DATA_HOME", "/home/someone/data");
        // The rows list only what follows the program; its path goes first, as in
        // QCoreApplication::arguments().
        arguments.prepend(u"/opt/zelvar/bin/zelvar-utility"_s);
        CommandLine commandLine;
        const CommandLine::Request request = commandLine.Parse(arguments);
        QCOMPARE(request.action, action);
        QCOMPARE(request.cacheDir, cacheDir);
        if (action == CommandLine::Action::Fail) {
            QCOMPARE(request.text, text);
        } else {
            QVERIFY2(request.text.contains(text), qPrintable(request.text));
        }
    }

    // --version names the version the window's caption shows.
    void versionIsTheCaptions() {
        // Declared before the window, so it is destroyed after it.
        WorkFolder folder;
        QVERIFY(folder.IsValid());
        CKavelUtilityDlg window;
        window.OnInitDialog();
        // Takes everything after the first blank, so "zelvar-utility v1.2" would give "v1.2". A
        // line break at the end would stay in and make the comparison with the caption fail.
        const QString version = CommandLine::VersionText().section(u' ', 1);
        QVERIFY(version.startsWith(u'v'));
        QVERIFY2(window.windowTitle().endsWith(u" - "_s + version),
                 qPrintable(window.windowTitle()));
    }

    void userCacheDir_data() {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        const QString home = QDir::homePath() + u"/.local/share/zelvar"_s;
        QTest::newRow("unset") << false << QString() << home;
        QTest::newRow("empty") << true << QString() << home;
        QTest::newRow("relative") << true << u"data"_s << home;
        QTest::newRow("absolute") << true << u"/srv/data"_s << u"/srv/data/zelvar"_s;
    }
    void userCacheDir() {
        QFETCH(bool, set);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        if (set) {
            qputenv("XDG_DATA_HOME", value.toUtf8());
        } else {
            // Rows run in one process, so a value left by an earlier row or by parse() has to be
            // removed, not just left unset.
            qunsetenv("XDG_DATA_HOME");
        }
        QCOMPARE(CommandLine::UserCacheDir(), expected);
    }

    void enterCacheDirMakesMissingFolders() {
        WorkFolder folder;
        QVERIFY(folder.IsValid());
        const QString target = folder.Path() + u"/data/zelvar"_s;
        QString error;
        QVERIFY(CommandLine::EnterCacheDir(target, error));
        QVERIFY(error.isEmpty());
        // The current path can come back with symbolic links resolved, for instance below a linked
        // temporary folder, so the target is made canonical before comparing.
        QCOMPARE(QDir::currentPath(), QDir(target).canonicalPath());
        // An existing folder is entered as it is.
        QVERIFY(QDir::setCurrent(folder.Path()));
        QVERIFY(CommandLine::EnterCacheDir(target, error));
        QCOMPARE(QDir::currentPath(), QDir(target).canonicalPath());
    }

    void enterCacheDirBelowAFileFails() {
        WorkFolder folder;
        QVERIFY(folder.IsValid());
        // A plain file where a parent folder is needed makes creation fail for every user, which
        // missing write permission would not do for root.
        QFile file(folder.Path() + u"/plain"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString before = QDir::currentPath();
        QString error;
        QVERIFY(!CommandLine::EnterCacheDir(file.fileName() + u"/zelvar"_s, error));
        QVERIFY2(error.contains(file.fileName()), qPrintable(error));
        QCOMPARE(QDir::currentPath(), before);
    }
};

}  // namespace zelvar::test

QTEST_MAIN(zelvar::test::CommandLineTest)
#include "command_line_test.moc"
