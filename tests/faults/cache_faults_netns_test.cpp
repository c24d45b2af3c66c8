// The main window over a cache.db it cannot use as usual: not a database, truncated, read-only,
// in a read-only folder, on a full file system, or locked by another process for the length of
// a scan. The window starts, scans zelvar-agent devices, runs a power command and saves tags as
// usual; what was stored before is neither lost nor damaged, and stores land again once the
// fault is gone. Runs only inside scripts/netns-run.sh (it exits with 77 elsewhere); the cases
// that need mounts of their own are skipped where none can be made.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <optional>

#include "res/ResourceIds.h"
#include "res/dialogs/DialogResourceIds.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/CommandTestSupport.h"
#include "tests/support/FaultSupport.h"
#include "tests/support/LockingProcess.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/NetnsQtTest.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/WorkFolderTest.h"
#include "ui/dialogs/CAddTagsDlg.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/ControlIds.h"

using namespace Qt::StringLiterals;
namespace fs = std::filesystem;

namespace zelvar::test {

namespace {

constexpr char16_t kOldTime[] = u"2024-01-02 03:04:05";
const QStringList kScanned{u"S0001"_s, u"S0002"_s, u"S0003"_s};

enum class Fault {
    NotADatabase,
    Truncated,
    ReadOnlyFile,
    ReadOnlyFolder,
    FullFileSystem,
    LockedByTransaction,
    LockedWholeFile,
};

QStringList SerialsOf(const QStringList& rows) {
    QStringList serials;
    for (const QString& row : rows) {
        if (!row.startsWith(u'<')) serials.append(row.section(u'|', 0, 0));
    }
    return serials;
}

std::map<std::string, std::string> Digest(const fs::path& folder) {
    auto files = test::FolderDigest(folder);
    files.erase("filler");
    return files;
}

bool IntegrityOk(const fs::path& db) {
    const test::SqlRows result = test::QuerySql(db, "PRAGMA integrity_check;");
    return result == test::SqlRows{{"ok"}};
}

// Types `text` into the Add Tags dialog of the row's device and saves it.
bool AddTags(CKavelUtilityDlg& window, int row, const QString& text) {
    window.DeviceList()->SelectRow(row);
    bool saved = false;
    WhenModal<CAddTagsDlg>([&](CAddTagsDlg* dialog) {
        auto* field = dialog->Control<QLineEdit>(IDC_ADD_TAGS_EDIT);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_End);
        TypeText(field, text);
        dialog->Control<QPushButton>(IDC_ADD_TAGS_SAVE)->click();
        saved = true;
    });
    window.Commands().OnAddTags();
    return saved;
}

}  // namespace

class CacheFaultsNetnsTest : public WorkFolderTest {
    Q_OBJECT

public:
    explicit CacheFaultsNetnsTest(bool mounts) : m_mounts(mounts) {}

private:
    const bool m_mounts;  // mounts of this process's own can be made
    fs::path m_mounted;   // the mount to undo at cleanup, if any

    fs::path Folder() const { return m_folder->Path().toStdString(); }
    fs::path Db() const { return Folder() / "cache.db"; }

    // Undoes a mount over the work folder or its file; the working folder is left while it goes.
    bool UndoMount() {
        if (m_mounted.empty()) return true;
        QDir::setCurrent(QDir::tempPath());
        const bool undone = Unmount(m_mounted);
        QDir::setCurrent(m_folder->Path());
        m_mounted.clear();
        return undone;
    }

    bool Mount(Fault fault) {
        const fs::path target = fault == Fault::ReadOnlyFile ? Db() : Folder();
        const bool mounted =
            fault == Fault::FullFileSystem ? MountTmpfs(target, 512 * 1024) : BindReadOnly(target);
        if (mounted || fault != Fault::FullFileSystem) m_mounted = target;
        // The working folder must be looked up again to be seen through the mount.
        QDir::setCurrent(m_folder->Path());
        return mounted;
    }

    void Seed(Fault fault) {
        DeviceInfo old1{
            .sn = u"OLD1", .tags = u"lab;", .ip = u"192.0.2.1", .agentVersion = u"2.0.1"};
        old1.lastActivity = kOldTime;
        StoreInCache({old1, DeviceInfo{.sn = u"OLD2", .ip = u"192.0.2.2"}});
        if (fault != Fault::Truncated) return;
        // All rows in the file itself, whose last page is then cut off.
        QVERIFY(test::ExecSql(Db(), "PRAGMA wal_checkpoint(TRUNCATE);"));
        fs::remove(Folder() / "cache.db-wal");
        fs::remove(Folder() / "cache.db-shm");
        QVERIFY(fs::file_size(Db()) > 4096);
        fs::resize_file(Db(), fs::file_size(Db()) - 4096);
    }

private Q_SLOTS:
    void cleanup() {
        UndoMount();
        RemoveFolders();
    }

    void programKeepsWorkingAndLosesNothing_data() {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("not a database") << Fault::NotADatabase;
        QTest::newRow("truncated") << Fault::Truncated;
        QTest::newRow("read-only file") << Fault::ReadOnlyFile;
        QTest::newRow("read-only folder") << Fault::ReadOnlyFolder;
        QTest::newRow("full file system") << Fault::FullFileSystem;
        QTest::newRow("locked by a write transaction") << Fault::LockedByTransaction;
        QTest::newRow("locked as a whole file") << Fault::LockedWholeFile;
    }

    void programKeepsWorkingAndLosesNothing() {
        QFETCH(Fault, fault);
        const bool needsMount = fault == Fault::ReadOnlyFile || fault == Fault::ReadOnlyFolder ||
                                fault == Fault::FullFileSystem;
        if (needsMount && !m_mounts)
            ZELVAR_SKIP_ROW("no mount namespace of its own can be made here");
        const bool locked = fault == Fault::LockedByTransaction || fault == Fault::LockedWholeFile;

        if (fault == Fault::FullFileSystem) {
            QVERIFY2(Mount(fault), "cannot mount a small tmpfs");
        }
        Seed(fault);
        if (QTest::currentTestFailed()) return;
        if (fault == Fault::NotADatabase) {
            fs::remove(Folder() / "cache.db-wal");
            fs::remove(Folder() / "cache.db-shm");
            test::WriteBytes(Db(),
                             QByteArray("My notes, not a database.\n").repeated(200).toStdString());
        } else if (fault == Fault::FullFileSystem) {
            QVERIFY(FillFileSystem(Folder() / "filler"));
        } else if (needsMount) {
            QVERIFY2(Mount(fault), "cannot make the cache read-only here");
        }
        const QStringList rowsBefore = CacheRows(Db());
        const auto digestBefore = Digest(Folder());
        qInfo("%lld rows readable before", static_cast<long long>(SerialsOf(rowsBefore).size()));

        Agents agents;
        QVERIFY(agents.Start(
            u"S"_s, {u"--prefix"_s, u"S"_s, u"--count"_s, u"3"_s, u"--address"_s, u"127.0.7.1"_s}));

        {
            // A whole-file lock can only be taken while no connection holds the file, so it is
            // there before the window starts, whose start-up read then gives up after the busy
            // timeout and shows an empty list.
            std::optional<test::LockingProcess> other;
            if (fault == Fault::LockedWholeFile) {
                other.emplace(Db(), test::LockingProcess::Kind::WholeFileLock);
                QVERIFY(other->Locked());
            }
            CKavelUtilityDlg window;  // the real libzvbsdk
            window.OnInitDialog();
            window.showNormal();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QCOMPARE(ListSerials(window),
                     fault == Fault::LockedWholeFile ? QStringList() : SerialsOf(rowsBefore));
            if (fault == Fault::LockedWholeFile) {
                // A scan from the empty copy would write every device back without its tags:
                // it waits until the file can be read, which the window tries again by itself.
                QVERIFY(!window.CacheLoaded());
                window.OnScanDevice();
                QVERIFY(!window.IsScanning());
                other.reset();
                QTRY_VERIFY_WITH_TIMEOUT(window.CacheLoaded(), 30000);
                QCOMPARE(ListSerials(window), SerialsOf(rowsBefore));
            }

            if (fault == Fault::LockedByTransaction) {
                other.emplace(Db(), test::LockingProcess::Kind::SqliteWriteTransaction);
                QVERIFY(other->Locked());
            }
            QElapsedTimer scan;
            scan.start();
            window.OnScanDevice();  // queues the emptying of the cache
            const qint64 startMs = scan.elapsed();
            QVERIFY(WaitForScanEnd(window));
            qInfo("the scan's start held the window for %lld ms; the scan took %lld ms", startMs,
                  scan.elapsed());
            // The writes the file did not take are shown, naming the file (a full file system
            // may still take them).
            QLabel* status = FindControl<QLabel>(&window, IDC_STATUS_TEXT);
            if (fault != Fault::FullFileSystem && fault != Fault::LockedWholeFile) {
                // Whole words that fit the line; the whole text in the tooltip.
                QTRY_VERIFY2(status->text().contains(u"cache.db did not take the changes ("_s) &&
                                 !status->text().endsWith(u"\u2026"_s) &&
                                 status->toolTip().contains(u"; they are kept and tried again"_s),
                             qPrintable(status->text()));
                QVERIFY(QFontMetrics(status->font()).horizontalAdvance(status->text()) <=
                        status->contentsRect().width());
            }
            other.reset();  // the other process lets go once the scan is over
            if (fault == Fault::LockedByTransaction) {
                QTRY_COMPARE(status->text(),
                             u"The device cache cache.db took the changes that waited"_s);
            }
            QCOMPARE(ListSerials(window), kScanned);
            QCOMPARE(FindControl<QLabel>(&window, IDC_TOTAL_LABEL)->text(), u"Total 3 Devices"_s);

            for (int row = 0; row < 3; ++row) window.DeviceList()->SetCheck(row, true);
            ChooseGroupAction(window, 0);
            QVERIFY(WaitForRunEnd(window));
            QCOMPARE(FindControl<QLabel>(&window, IDC_STATUS_TEXT)->text(),
                     u"The 3 selected devices have been power OFF."_s);
            QVERIFY(AddTags(window, 0, u"rack7"_s));
            QCOMPARE(window.DeviceList()->GetItemText(0, 1), u"rack7;"_s);
            for (const QString& sn : kScanned)
                QVERIFY(!MapRecord(window, sn.toStdU16String())->lastActivity.empty());

            // Locked: the emptying at the scan's start and the scan's stores waited for the lock
            // and landed once it went, in order, with the power run's and the tags' stores: the
            // file holds what the map holds, and no old row.
            // Full: what the disk refused is kept; once space comes back it lands the same way.
            if (fault == Fault::FullFileSystem) fs::remove(Folder() / "filler");
            if (locked || fault == Fault::FullFileSystem) {
                window.CacheWrites().WaitIdle();
                QStringList expected;
                for (const QString& sn : kScanned)
                    expected.append(RowOf(*MapRecord(window, sn.toStdU16String())));
                expected.sort();
                QCOMPARE(CacheRows(Db()), expected);
            }
        }

        if (!locked && fault != Fault::FullFileSystem) {
            QCOMPARE(CacheRows(Db()), rowsBefore);
        }
        if (!locked && fault != Fault::FullFileSystem) QCOMPARE(Digest(Folder()), digestBefore);
        if (fault != Fault::NotADatabase && fault != Fault::Truncated) QVERIFY(IntegrityOk(Db()));

        // The fault goes; the next start shows what the file holds, and a store lands again.
        // The tmpfs of a full file system holds the cache, and stays.
        if (fault != Fault::FullFileSystem) QVERIFY(UndoMount());
        const QStringList rowsAfter = CacheRows(Db());
        CKavelUtilityDlg next;
        next.OnInitDialog();
        next.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&next));
        QCOMPARE(ListSerials(next), SerialsOf(rowsAfter));
        if (fault == Fault::NotADatabase || fault == Fault::Truncated) return;
        QVERIFY(!ListSerials(next).isEmpty());
        QVERIFY(AddTags(next, 0, u"moved"_s));
        const QString first = ListSerials(next).first();
        const std::optional<DeviceInfo> saved = MapRecord(next, first.toStdU16String());
        QVERIFY(saved);
        QVERIFY(saved->tags.ends_with(u"moved;"));
        QCOMPARE(CachedRecord(saved->sn), saved);
    }
};

}  // namespace zelvar::test

int main(int argc, char** argv) {
    // Before any thread: the threads made later share the mounts of their maker.
    return zelvar::test::RunNetnsQtTest<zelvar::test::CacheFaultsNetnsTest>(
        argc, argv, [] { return std::make_tuple(zelvar::test::EnterPrivateMounts()); });
}

#include "cache_faults_netns_test.moc"
