/*
 * Carries out each request on the device cache in a session opened for that call, so the object
 * itself keeps only its settings and no connection. Single-purpose writes go through Write, which
 * hands a RowWriter to the work and adds the history entries in the same transaction; Apply and
 * StoreEach open their sessions themselves. Reads go through OpenForReading and treat a cache that
 * is not there as one without rows, not as a failure. Where several rows are read or checked by
 * key, one read transaction makes the answers belong together. Results are mostly gathered in
 * locals and handed to the caller only after success.
 */
#include "devices/DeviceCache.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "common/Utf.h"
#include "devices/CacheConnection.h"
#include "devices/CacheReasons.h"
#include "devices/CacheRows.h"
#include "devices/StoredText.h"

namespace zelvar {

using namespace cachedb;

namespace {

// The cache's history entries of a write whose work is done, in its transaction.
CacheResult AddHistory(sqlite3* db, const DeviceCache& cache) {
    // The maker is called after the work, so it can use what the work has just found out, such as
    // the list RemoveBatch fills. A failure here fails the whole write, rows included.
    if (!cache.MakeHistory()) return CacheResult::Ok();
    const std::vector<HistoryEntry> entries = cache.MakeHistory()();
    return WriteHistory(db, entries, cache.Retention());
}

// Opens the file for writing and runs the work in one write transaction, with the cache's
// history entries.
template <class Work>
CacheResult Write(const DeviceCache& cache, Work&& work) {
    // Declared before everything that uses the connection, so it is destroyed last. The writer
    // lives inside the work's lambda, and its statements are finalized before the connection goes.
    Session session;
    if (CacheResult opened = Open(cache.Path(), cache.BusyTimeout(), Access::Write, session);
        !opened) {
        return opened;
    }
    sqlite3* db = session.db.get();
    CacheResult result = InWriteTransaction(db, [&] {
        RowWriter writer(db);
        CacheResult done = work(db, writer);
        return done ? AddHistory(db, cache) : done;
    });
    // Only after the commit, and the result of folding is left aside: the rows are stored whether
    // or not the log could be folded.
    if (result && *session.walPages >= kFoldAfterPages) FoldLogOf(db);
    return result;
}

}  // namespace

DeviceCache::DeviceCache(std::string path, std::chrono::milliseconds busyTimeout)
    : m_path(std::move(path)), m_busyTimeout(busyTimeout) {}

CacheResult DeviceCache::Load(DeviceMap& devices, const std::function<void()>& onLoaded) const {
    bool anyRow = false;
    // The lambda ends the session before onLoaded runs, so the callback does not run with this
    // connection open.
    CacheResult result = [&] {
        Session session;
        CacheResult opened = Open(m_path, m_busyTimeout, Access::Shared, session);
        // Only a failure that MayReadInstead accepts gets the second, read-only attempt; any other
        // is returned as it is.
        if (!opened && MayReadInstead(opened)) {
            // A file this user may only read still shows its devices.
            session = Session();
            opened = Open(m_path, m_busyTimeout, Access::Read, session);
        }
        if (!opened) return opened;
        return LoadRows(session.db.get(), devices, anyRow, nullptr);
    }();
    if (!result) LogCache(m_path, "load given up", result.Reason());
    // Hangs on anyRow, not on the result of the load.
    if (anyRow && onLoaded) {
        onLoaded();
    }
    return result;
}

CacheResult DeviceCache::Find(const std::u16string& sn, std::optional<DeviceInfo>& found) const {
    std::vector<std::optional<DeviceInfo>> rows;
    const CacheResult result = FindMany({sn}, rows);
    // FindMany sizes the list before it opens the file, so after success there is one entry, empty
    // when the serial number has no row. After a failure the caller gets nothing, even if a row
    // was read.
    found = result ? std::move(rows.front()) : std::nullopt;
    return result;
}

CacheResult DeviceCache::FindMany(const std::vector<std::u16string>& sns,
                                  std::vector<std::optional<DeviceInfo>>& found) const {
    // Done before anything can fail, so found[i] belongs to sns[i] in every case, and an absent
    // cache leaves all entries empty.
    found.assign(sns.size(), std::nullopt);
    Session session;
    bool present = false;
    CacheResult opened = OpenForReading(m_path, m_busyTimeout, session, present);
    if (!opened || !present) return opened;
    sqlite3* db = session.db.get();
    const Statement select = Prepare(db, kSelectOne);
    if (!select) return ProblemOf(db, sqlite3_extended_errcode(db));
    // One read transaction: the rows belong to one state of the file.
    if (CacheResult begun = Exec(db, "BEGIN;"); !begun) return begun;
    for (std::size_t i = 0; i < sns.size(); ++i) {
        // The key outlives the steps: the statement binds its bytes without a copy.
        const StoredKey key(sns[i]);
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        sqlite3_reset(select.get());
        if (!key.Bind(select.get())) {
            // Taken before the ROLLBACK, which would replace the connection's last error with its
            // own outcome.
            const CacheResult failed = ProblemOf(db, sqlite3_extended_errcode(db));
            Exec(db, "ROLLBACK;");
            return failed;
        }
        // The UTF-8 row comes last when both forms have one, as a load leaves it in the map.
        const CacheResult read = ReadRows(db, select.get(), [&](const DeviceInfo& record) {
            // "ORDER BY SN=?1" sorts the 8-bit row (0) before the UTF-8 row (1), so the second
            // assignment wins.
            found[i] = record;
            return true;
        });
        if (!read) {
            Exec(db, "ROLLBACK;");
            return read;
        }
    }
    // Only ends the read transaction; the rows are already copied, so its result does not matter.
    Exec(db, "COMMIT;");
    return CacheResult::Ok();
}

CacheResult DeviceCache::ForEach(std::u16string_view search,
                                 const std::function<bool(const DeviceInfo&)>& visit) const {
    Session session;
    bool present = false;
    CacheResult opened = OpenForReading(m_path, m_busyTimeout, session, present);
    if (!opened || !present) return opened;
    sqlite3* db = session.db.get();
    // The rows go to a visitor that may wait for a slow reader of its output: no time limit.
    NoTimeLimit(db);

    // The database narrows the rows by the bytes of the search text (its UTF-8, and its 8-bit
    // form for the 8-bit rows); the exact rule is applied to the texts as they read back. A
    // text with a lone surrogate has no bytes to look for: every row is read then.
    const std::u16string text(search);
    const bool narrow = !text.empty() && FromUtf8(ToUtf8(text)) == text;
    const std::string utf8 = ToUtf8(text);
    // For "é" the keys are the bytes C3 A9 and E9, so rows of either form are found. A text
    // without an 8-bit form is looked for as UTF-8 twice.
    const std::string eightBit = Windows1252Bytes(text).value_or(utf8);
    std::string sql = kSelectAll;
    if (narrow) {
        // With both arguments blobs, instr compares bytes, not characters. A row whose TAGS is
        // NULL can still match by its SN, because NULL OR true is true.
        sql +=
            " WHERE instr(CAST(SN AS BLOB),?1)>0 OR instr(CAST(TAGS AS BLOB),?1)>0 OR "
            "instr(CAST(SN AS BLOB),?2)>0 OR instr(CAST(TAGS AS BLOB),?2)>0";
    }
    // The check against `previous` below catches only neighbours, so it relies on this order to
    // bring the two stored forms of a serial number together.
    sql += " ORDER BY SN COLLATE ";
    sql += kCollation;
    const Statement select = Prepare(db, sql.c_str());
    if (!select) return ProblemOf(db, sqlite3_extended_errcode(db));
    // The parameters exist only in the narrowed statement; binding them in the other one would
    // fail.
    if (narrow && !(BindBlob(select.get(), 1, utf8) && BindBlob(select.get(), 2, eightBit))) {
        return ProblemOf(db, sqlite3_extended_errcode(db));
    }
    std::optional<std::u16string> previous;
    return ReadRows(db, select.get(), [&](const DeviceInfo& record) {
        // Both stored forms of one serial number are one device, as in the map.
        if (previous == record.sn) return true;
        if (!MatchesSearch(record.sn, record.tags, text)) return true;
        // Set only once a row has matched: if the tags of the first form miss the search, the row
        // of the second form still gets its chance.
        previous = record.sn;
        return visit(record);
    });
}

CacheResult DeviceCache::ReadSerialRanges(
    const std::function<void(const SerialRange&)>& work) const {
    Session session;
    bool present = false;
    CacheResult result = OpenForReading(m_path, m_busyTimeout, session, present);
    if (!result) return result;
    if (!present) {
        // The work runs even without a cache, with a reader that finds nothing, so the caller
        // needs no separate path.
        work([](const std::string&, const std::optional<std::string>&, std::size_t, bool) {
            return std::vector<std::string>();
        });
        return result;
    }
    sqlite3* db = session.db.get();
    // Without an upper bound ?2 is an empty blob, which SQLite orders after every text.
    const Statement up =
        Prepare(db, "SELECT SN FROM DEVICEINFO WHERE SN>=?1 AND SN<?2 ORDER BY SN LIMIT ?3");
    const Statement down =
        Prepare(db, "SELECT SN FROM DEVICEINFO WHERE SN>=?1 AND SN<?2 ORDER BY SN DESC LIMIT ?3");
    if (!up || !down) return ProblemOf(db, sqlite3_extended_errcode(db));
    // The range includes `low` and excludes `high`: with serial numbers A1, A2 and A3, the range
    // from A1 to A3 gives A1 and A2. Descending with a count of 1 gives A2, the last one below the
    // bound.
    work([&](const std::string& low, const std::optional<std::string>& high, std::size_t count,
             bool descending) {
        std::vector<std::string> serials;
        sqlite3_stmt* stmt = (descending ? down : up).get();
        // The work may ask for many ranges, and both statements are reused, so each call first
        // resets what the one before left.
        sqlite3_reset(stmt);
        const bool bound =
            BindText(stmt, 1, low) &&
            (high ? BindText(stmt, 2, *high) : sqlite3_bind_zeroblob(stmt, 2, 0) == SQLITE_OK) &&
            sqlite3_bind_int64(stmt, 3, static_cast<sqlite3_int64>(count)) == SQLITE_OK;
        int rc = SQLITE_DONE;
        while (bound && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
                serials.emplace_back(ColumnBytes(stmt, 0));
            }
        }
        // Keeps the first failure only. The work is not interrupted and may have received a
        // shortened list, so its findings count only when the final result is a success.
        if ((!bound || rc != SQLITE_DONE) && result) {
            result = ProblemOf(db, sqlite3_extended_errcode(db));
        }
        return serials;
    });
    return result;
}

CacheResult DeviceCache::Clear() const {
    const CacheOperation operation = CacheOperation::Clear();
    std::string why;
    // Takes the same way as a batch from the writer, as a span of one operation and with no fold
    // callback.
    const WriteOutcome outcome = Apply({&operation, 1}, {}, &why);
    if (outcome != WriteOutcome::Written) LogNotWritten(m_path, {&operation, 1}, why);
    // Only Busy keeps its own kind; every other outcome but Written becomes Failed, with the
    // reason in `why`.
    return outcome == WriteOutcome::Written
               ? CacheResult::Ok()
               : CacheResult::Fail(
                     outcome == WriteOutcome::Busy ? CacheProblem::Busy : CacheProblem::Failed,
                     why);
}

CacheResult DeviceCache::Store(const DeviceInfo& record) const { return StoreBatch({record}); }

CacheResult DeviceCache::Remove(const std::u16string& sn) const {
    std::vector<std::u16string> removed;
    // A serial number without a row is no failure, and the list that would tell is dropped here.
    return RemoveBatch({sn}, removed);
}

DeviceCache::WriteOutcome DeviceCache::Apply(std::span<const CacheOperation> operations,
                                             const std::function<bool()>& foldLog, std::string* why,
                                             std::vector<std::u16string>* gone) const {
    std::vector<std::u16string> missing;
    Session session;
    CacheResult result = Open(m_path, m_busyTimeout, Access::Write, session);
    // Write is not used: ApplyOn runs its own transaction and takes the history from the
    // operations, so MakeHistory is not asked.
    if (result) result = ApplyOn(m_path, session, operations, foldLog, missing, m_retention);
    if (result && gone != nullptr) *gone = std::move(missing);
    return OutcomeOf(result, why);
}

CacheResult DeviceCache::StoreBatch(const std::vector<DeviceInfo>& records,
                                    std::vector<bool>* existed) const {
    std::vector<bool> had;
    CacheResult result = Write(*this, [&](sqlite3* db, RowWriter& writer) {
        for (const DeviceInfo& record : records) {
            bool exists = false;
            // Asked before the store and in the same transaction, so a repeated serial number
            // counts as known the second time: A, A on an empty cache gives false, true. Without
            // `existed` the extra query is saved.
            if (existed != nullptr && !writer.Exists(record.sn, exists)) return RowFailed(db);
            had.push_back(exists);
            if (!writer.Store(record)) return RowFailed(db);
        }
        return CacheResult::Ok();
    });
    if (result && existed != nullptr) *existed = std::move(had);
    return result;
}

CacheResult DeviceCache::Present(const std::vector<std::u16string>& sns,
                                 std::vector<bool>& present) const {
    Session session;
    bool table = false;
    if (CacheResult opened = OpenForReading(m_path, m_busyTimeout, session, table); !opened) {
        return opened;
    }
    sqlite3* db = session.db.get();
    std::vector<bool> found(sns.size(), false);
    if (table) {
        // One read transaction, so that the answers belong to one state of the file.
        if (CacheResult begun = Exec(db, "BEGIN;"); !begun) return begun;
        // Used only for Exists, which changes nothing, so a read transaction is enough.
        RowWriter reader(db);
        for (size_t i = 0; i < sns.size(); ++i) {
            bool exists = false;
            if (!reader.Exists(sns[i], exists)) {
                CacheResult failed = RowFailed(db);
                Exec(db, "ROLLBACK;");
                return failed;
            }
            found[i] = exists;
        }
        Exec(db, "COMMIT;");
    }
    // Assigned at the end, so a failure leaves the caller's list as it was. Without a table all
    // entries are false.
    present = std::move(found);
    return CacheResult::Ok();
}

CacheResult DeviceCache::RemoveBatch(const std::vector<std::u16string>& sns,
                                     std::vector<std::u16string>& removed) const {
    // Filled inside the transaction, so that its history entries can name them; a failure
    // leaves the caller's list as it was.
    std::vector<std::u16string> before = std::move(removed);
    removed.clear();
    CacheResult result = Write(*this, [&](sqlite3* db, RowWriter& writer) {
        for (const std::u16string& sn : sns) {
            bool had = false;
            if (!writer.Remove(sn, &had)) return RowFailed(db);
            // A serial number given twice is listed once, because its row is already gone the
            // second time.
            if (had) removed.push_back(sn);
        }
        return CacheResult::Ok();
    });
    if (!result) removed = std::move(before);
    return result;
}

CacheResult DeviceCache::StoreTags(const std::u16string& sn, const std::u16string& tags,
                                   bool* updated) const {
    bool changed = false;
    CacheResult result = Write(*this, [&](sqlite3* db, RowWriter& writer) {
        return writer.SetTags(sn, tags, &changed) ? CacheResult::Ok() : RowFailed(db);
    });
    // No row to change is still a success, with `updated` false; after a failure the caller's
    // value stays.
    if (result && updated != nullptr) *updated = changed;
    return result;
}

CacheResult DeviceCache::StoreAnswers(const std::vector<DeviceInfo>& answers,
                                      std::vector<bool>& updated) const {
    std::vector<bool> found;
    CacheResult result = Write(*this, [&](sqlite3* db, RowWriter& writer) {
        for (const DeviceInfo& answer : answers) {
            bool changed = false;
            if (!writer.SetAnswer(answer, &changed)) return RowFailed(db);
            // One entry per answer in the order given, so updated[i] belongs to answers[i].
            found.push_back(changed);
        }
        return CacheResult::Ok();
    });
    if (result) updated = std::move(found);
    return result;
}

CacheResult DeviceCache::StoreLastActivity(const DeviceInfo& device, bool* updated) const {
    bool changed = false;
    CacheResult result = Write(*this, [&](sqlite3* db, RowWriter& writer) {
        return writer.SetLastActivity(device, &changed) ? CacheResult::Ok() : RowFailed(db);
    });
    if (result && updated != nullptr) *updated = changed;
    return result;
}

CacheResult DeviceCache::StoreLastActivities(std::span<const ActivityUpdate> updates,
                                             std::vector<bool>& stored) const {
    std::vector<bool> changed;
    CacheResult result = Write(*this, [&](sqlite3* db, RowWriter& writer) {
        for (const ActivityUpdate& update : updates) {
            // Only a carrier for the three values SetLastActivity is given here; the other fields
            // keep their defaults.
            const DeviceInfo device{.sn = update.sn,
                                    .lastActivity = update.lastActivity,
                                    .lastActivitySeconds = update.lastActivitySeconds};
            bool had = false;
            if (!writer.SetLastActivity(device, &had)) return RowFailed(db);
            changed.push_back(had);
        }
        return CacheResult::Ok();
    });
    if (result) {
        stored = std::move(changed);
    } else {
        // A failure rolls back every update, so each entry is false, including those whose row had
        // been found. The length still matches `updates`.
        stored.assign(updates.size(), false);
    }
    return result;
}

CacheResult DeviceCache::Record(std::span<const HistoryEntry> entries) const {
    // A copy without the history maker, since Write would otherwise add the maker's entries to the
    // ones given.
    DeviceCache plain = *this;
    plain.SetHistoryMaker({});
    return Write(plain,
                 [&](sqlite3* db, RowWriter&) { return WriteHistory(db, entries, m_retention); });
}

CacheResult DeviceCache::FoldLog() const {
    struct stat info {};
    // No file means no log to fold, and opening for writing might create one. Other stat failures
    // go on to Open.
    if (stat(m_path.c_str(), &info) != 0 && errno == ENOENT) return CacheResult::Ok();
    Session session;
    if (CacheResult opened = Open(m_path, m_busyTimeout, Access::Write, session); !opened) {
        return opened;
    }
    CacheResult folded = FoldLogOf(session.db.get());
    if (!folded) LogCache(m_path, "log not folded into the file", folded.Reason());
    return folded;
}

CacheResult DeviceCache::EditTags(
    const std::u16string& sn,
    const std::function<std::optional<std::u16string>(const DeviceInfo&)>& edit,
    std::optional<DeviceInfo>& found) const {
    // Empty afterwards means no row or a failure; the result tells which.
    found.reset();
    // A tag goes into a cache that is there; a mistyped path is no new cache.
    if (CacheResult checked = CheckPath(m_path, false); !checked) return checked;
    std::optional<DeviceInfo> row;
    CacheResult result = Write(*this, [&](sqlite3* db, RowWriter& writer) {
        // Read inside the write transaction, so no other program can change the tags between this
        // read and SetTags. Without a row it returns the successful read, and `found` stays empty.
        if (CacheResult read = FindRow(db, sn, row); !read || !row) return read;
        const std::optional<std::u16string> tags = edit(*row);
        // No value from `edit` means leave the row alone. That is still a success: `found`
        // receives the row as read, and the history maker is asked all the same.
        if (!tags) return CacheResult::Ok();
        if (!writer.SetTags(sn, *tags, nullptr)) return RowFailed(db);
        // Makes the record handed out show the new tags without a second read.
        row->tags = *tags;
        return CacheResult::Ok();
    });
    if (result) found = std::move(row);
    return result;
}

CacheResult DeviceCache::StoreDevice(const DeviceInfo& record, KnownSerial known, bool& existed,
                                     DeviceInfo& stored) const {
    DeviceInfo written = record;
    bool had = false;
    // `existed` is overwritten during the transaction, so the caller's value is kept to be put
    // back after a failure.
    const bool existedBefore = existed;
    CacheResult result = Write(*this, [&](sqlite3* db, RowWriter& writer) {
        std::optional<DeviceInfo> row;
        if (CacheResult read = FindRow(db, record.sn, row); !read) return read;
        had = row.has_value();
        // Known inside the transaction, so that its history entry can tell it.
        existed = had;
        // Take a record with tags x and a row with tags y. Refuse writes nothing and hands back
        // the row with y; ReplaceKeepingTags stores the record with y; any other choice stores it
        // with x. Refusing is a success, so the caller learns of it from `existed`.
        if (had && known == KnownSerial::Refuse) {
            written = std::move(*row);
            return CacheResult::Ok();
        }
        if (had && known == KnownSerial::ReplaceKeepingTags) written.tags = row->tags;
        return writer.Store(written) ? CacheResult::Ok() : RowFailed(db);
    });
    if (result) {
        existed = had;
        stored = std::move(written);
    } else {
        existed = existedBefore;
    }
    return result;
}

CacheResult DeviceCache::StoreEach(const std::function<bool(const StoreSink&)>& produce,
                                   bool& committed) const {
    committed = false;
    Session session;
    // Shared locks: readers go on reading the rows of before while the records come in.
    if (CacheResult opened = Open(m_path, m_busyTimeout, Access::Shared, session); !opened) {
        return opened;
    }
    sqlite3* db = session.db.get();
    // The records come as fast as the caller reads them: no time limit. A page cache of 64 MiB
    // keeps a million rows in any order from spilling to the log and being read back.
    NoTimeLimit(db);
    // A negative cache_size counts in KiB, so 65536 of them are the 64 MiB.
    Exec(db, "PRAGMA cache_size=-65536;");
    bool givenUp = false;
    CacheResult result = InWriteTransaction(db, [&] {
        RowWriter writer(db);
        CacheResult stored;
        const bool produced = produce([&](const DeviceInfo& record, bool& existed) {
            existed = false;
            // After a failed row every further record is turned away, so the first reason survives
            // even if the producer ignores the false.
            if (!stored) return false;
            if (!writer.Exists(record.sn, existed) || !writer.Store(record)) {
                stored = RowFailed(db);
                return false;
            }
            return true;
        });
        // A failed row comes before whatever the producer returned, so it is reported as a failure
        // and not as giving up.
        if (!stored) return stored;
        givenUp = !produced;
        // A failed result is what rolls the transaction back.
        return produced ? AddHistory(db, *this) : CacheResult::Fail(CacheProblem::Failed);
    });
    // The failure above served only to undo the rows. Giving up is the caller's own choice, so the
    // result is a success with `committed` false.
    if (givenUp) return CacheResult::Ok();
    committed = static_cast<bool>(result);
    if (committed && *session.walPages >= kFoldAfterPages) FoldLogOf(db);
    return result;
}

CacheResult DeviceCache::PresentEach(
    const std::function<bool(const PresenceSink&)>& produce) const {
    Session session;
    bool table = false;
    if (CacheResult opened = OpenForReading(m_path, m_busyTimeout, session, table); !opened) {
        return opened;
    }
    sqlite3* db = session.db.get();
    NoTimeLimit(db);
    if (!table) {
        // The producer runs in this case too, and every serial number it asks about is answered as
        // absent.
        produce([](const std::u16string&, bool& present) {
            present = false;
            return true;
        });
        return CacheResult::Ok();
    }
    // One read transaction, so that the answers belong to one state of the file.
    if (CacheResult begun = Exec(db, "BEGIN;"); !begun) return begun;
    RowWriter reader(db);
    CacheResult read;
    // What the producer returns makes no difference, since there is nothing to commit.
    produce([&](const std::u16string& sn, bool& present) {
        present = false;
        if (!read) return false;
        if (!reader.Exists(sn, present)) {
            read = RowFailed(db);
            return false;
        }
        return true;
    });
    // Nothing was written, so the transaction ends the same way after success and failure; `read`
    // already holds the first failed lookup, if there was one.
    Exec(db, "ROLLBACK;");
    return read;
}

}  // namespace zelvar
