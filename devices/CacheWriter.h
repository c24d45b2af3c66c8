#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "devices/CacheOperation.h"
#include "devices/DeviceCache.h"

namespace zelvar {

// The one thread that writes the device cache. Store, Remove and Clear only queue and return at
// once, so no reader of the network and no window waits for the file; the thread applies what
// is queued in queue order, all of it in one transaction, and folds the log back into the file
// whenever the queue runs empty. Operations that the file does not take (locked, full, not
// writable, not a cache) are kept and tried again until it takes them (logged and told through
// Events once per failing spell); at the end they get one more attempt, bounded by the busy
// timeout from the end's start, and what is still not written is logged and listed on stderr.
// The writer keeps one connection open (KeptCacheConnection); with Events::changedElsewhere set,
// it also watches the file for other programs' changes whenever nothing is queued.
// Thread contract: Store, Remove, Clear and WaitIdle may be called from any thread, also while
// holding the device map's lock (they never wait for the file). Queueing a map change's write
// under the map's lock puts the cache writes in the order of the map changes.
class CacheWriter {
public:
    // Who folds the log back into the file: the writer whenever its queue runs empty (the
    // window, which may run for days), or its owner once at its end (a command, which folds
    // once whatever it wrote). A long log (kFoldAfterPages) is folded at once either way.
    enum class Fold { WhenIdle, ByOwner };
    explicit CacheWriter(DeviceCache cache, Fold fold = Fold::WhenIdle);
    // Finish, when it was not called.
    ~CacheWriter();
    CacheWriter(const CacheWriter&) = delete;
    CacheWriter& operator=(const CacheWriter&) = delete;

    // Each write takes the history entries of its change (see History), written in the same
    // transaction and kept and tried again with it.
    using Entries = std::vector<HistoryEntry>;
    void Store(DeviceInfo record, Entries history = {});
    // A scan's answer: see CacheOperation::StoreAnswer.
    void StoreAnswer(DeviceInfo record, Entries history = {});
    void Remove(std::u16string sn, Entries history = {});
    void Clear(Entries history = {});
    // Only the tags, or only the last activity, of the row that is in the file when the write
    // is made: what another program wrote meanwhile stays, a row it deleted stays deleted.
    void StoreTags(std::u16string sn, std::u16string tags, Entries history = {});
    void StoreLastActivity(const DeviceInfo& device, Entries history = {});
    // History entries of an action that changed no row.
    void Record(HistoryEntry entry);

    // Who writes the history: set before the first write. Without it nothing is recorded (the
    // entries given to the writes are dropped), as in tests that do not look at the history.
    void SetAuthor(HistoryAuthor author);
    bool Records() const { return m_records; }
    // A new entry of the author, at the current time.
    HistoryEntry Entry(std::string action) const { return m_author.Entry(std::move(action)); }

    // What the writer tells its front end, on the writer's thread. Set before the first write.
    struct Events {
        // A column write found no row: another program deleted the device.
        std::function<void(const std::u16string& sn)> rowGone;
        // The file did not take a batch (reason in words); the writes are kept and tried again.
        std::function<void(const std::string& reason)> failed;
        // The file takes writes again after a failure.
        std::function<void()> recovered;
        // Another program committed to the file, or deleted or replaced it, since Load or the
        // last time this was told; asked every kWatchInterval while nothing is queued.
        std::function<void()> changedElsewhere;
    };
    static constexpr std::chrono::milliseconds kWatchInterval{500};
    void SetEvents(Events events);

    // Returns once everything queued before the call is written (or given up) and, with
    // Fold::WhenIdle, the log is folded. While another program keeps the file locked, that is when
    // the lock goes.
    void WaitIdle() const;
    // The same, waiting at most `limit`; false when something queued is still not written.
    bool WaitIdleFor(std::chrono::milliseconds limit) const;

    // While the file refuses the writes (a failing spell, told through Events::failed): each
    // write still waiting, in words (DescribeOperation), and why the file refused them. Empty
    // otherwise, also while writes are merely queued.
    std::vector<std::string> Unwritten(std::string* why = nullptr) const;

    // Every row into the map, as DeviceCache::Load, on the writer's connection: the state from
    // which Events::changedElsewhere counts. Waits for a write in progress.
    CacheResult Load(DeviceMap& devices);
    // Load on the writer's thread once nothing queued before is waiting, so the caller never
    // waits for the file; `done` gets the outcome and the rows there. A later request replaces
    // one not yet served; one still pending at the end is dropped without a call.
    using LoadDone = std::function<void(CacheResult result, DeviceMap devices)>;
    void LoadInBackground(LoadDone done);

    const DeviceCache& Cache() const { return m_cache; }

    // Applies what is still queued (waiting for a locked file at most the busy timeout from
    // now), folds the log and joins the thread; true when every write queued ever was made.
    // Nothing may be queued after it.
    bool Finish();

    // For tests: runs on the writer's thread before each batch is written, so a test can order
    // other steps between the queueing and the write.
    void SetBeforeBatch(std::function<void()> hook);

private:
    void Queue(CacheOperation operation, Entries history = {});
    void Run();
    // At the end: every write the file never took, on stderr.
    void ReportLost(std::span<const CacheOperation> batch, const std::string& why) const;

    const DeviceCache m_cache;
    const Fold m_fold;
    HistoryAuthor m_author;
    bool m_records = false;
    // The connection, used by the writer's thread and by Load, one at a time.
    std::mutex m_connectionMutex;
    KeptCacheConnection m_connection;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<CacheOperation> m_queue;
    std::function<void()> m_beforeBatch;
    LoadDone m_loadRequest;
    Events m_events;
    uint64_t m_queued = 0;    // operations ever queued
    uint64_t m_finished = 0;  // of those, written or given up
    uint64_t m_givenUp = 0;   // of those, given up
    // The failing spell: set from the first refused batch to the next written one.
    bool m_failing = false;
    std::string m_failure;
    // The batch being written, read by Unwritten meanwhile (neither side changes it then).
    std::vector<CacheOperation> m_attempt;
    bool m_stopping = false;
    // When the end's last attempt gives up waiting for a locked file.
    std::chrono::steady_clock::time_point m_stopDeadline;
    std::thread m_thread;
};

}  // namespace zelvar
