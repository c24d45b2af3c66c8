/*
 * Takes writes from other threads into a queue and lets one background thread put them into the
 * cache file, so that queueing does not wait for the file. Queue appends under m_mutex; Run takes
 * the whole queue as one batch, applies it through the kept connection and counts it in
 * m_finished, which the WaitIdle calls compare with m_queued. A refused batch goes back to the
 * head of the queue and is tried again, until it is written or the one attempt after Finish has
 * failed. m_mutex guards the queue, the counters and the events, m_connectionMutex the connection.
 */
#include "devices/CacheWriter.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "common/Log.h"

namespace zelvar {

namespace {

// Pause between attempts on a locked file; each attempt itself waits up to the busy timeout.
constexpr std::chrono::milliseconds kRetryPause{100};

}  // namespace

CacheWriter::CacheWriter(DeviceCache cache, Fold fold)
    : m_cache(cache), m_fold(fold), m_connection(std::move(cache)) {
    // Started in the body, when every member is initialized, because Run uses them at once.
    m_thread = std::thread([this] { Run(); });
}

CacheWriter::~CacheWriter() {
    if (m_thread.joinable()) Finish();
}

bool CacheWriter::Finish() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // The time runs from here, not from the start of the last attempt: an attempt already
        // under way uses up part of it.
        m_stopDeadline = std::chrono::steady_clock::now() + m_cache.BusyTimeout();
    }
    m_changed.notify_all();
    // Joined without m_mutex, which Run needs to work off the rest of the queue.
    m_thread.join();
    std::lock_guard lock(m_mutex);
    return m_givenUp == 0;
}

void CacheWriter::Store(DeviceInfo record, Entries history) {
    Queue(CacheOperation::Store(std::move(record)), std::move(history));
}

void CacheWriter::Remove(std::u16string sn, Entries history) {
    Queue(CacheOperation::Remove(std::move(sn)), std::move(history));
}

void CacheWriter::StoreAnswer(DeviceInfo record, Entries history) {
    Queue(CacheOperation::StoreAnswer(std::move(record)), std::move(history));
}

void CacheWriter::Clear(Entries history) { Queue(CacheOperation::Clear(), std::move(history)); }

void CacheWriter::StoreTags(std::u16string sn, std::u16string tags, Entries history) {
    Queue(CacheOperation::StoreTags(std::move(sn), std::move(tags)), std::move(history));
}

void CacheWriter::StoreLastActivity(const DeviceInfo& device, Entries history) {
    Queue(CacheOperation::StoreLastActivity(device), std::move(history));
}

void CacheWriter::Record(HistoryEntry entry) {
    // Checked here because Queue would only empty the history and still queue an operation.
    if (m_records) Queue(CacheOperation::Record(std::move(entry)));
}

void CacheWriter::SetAuthor(HistoryAuthor author) {
    m_author = std::move(author);
    m_records = true;
}

void CacheWriter::SetEvents(Events events) {
    {
        std::lock_guard lock(m_mutex);
        m_events = std::move(events);
    }
    // Wakes Run from its wait without a time limit, so that it starts watching when
    // changedElsewhere is now set.
    m_changed.notify_all();
}

void CacheWriter::Queue(CacheOperation operation, Entries history) {
    if (!m_records) {
        operation.history.clear();
    } else {
        for (HistoryEntry& entry : history) operation.history.push_back(std::move(entry));
    }
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(operation));
        // Counted under the same lock as the push, so a target read by WaitIdle covers exactly the
        // operations queued so far.
        ++m_queued;
    }
    m_changed.notify_all();
}

void CacheWriter::WaitIdle() const {
    std::unique_lock lock(m_mutex);
    // A snapshot, so later writes do not prolong the wait: with 7 queued and 5 finished it returns
    // at 7, even if m_queued has reached 9 by then. On the writer's own thread, inside an event of
    // an unfinished batch, it would never return.
    const uint64_t target = m_queued;
    m_changed.wait(lock, [&] { return m_finished >= target; });
}

bool CacheWriter::WaitIdleFor(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    const uint64_t target = m_queued;
    return m_changed.wait_for(lock, limit, [&] { return m_finished >= target; });
}

CacheResult CacheWriter::Load(DeviceMap& devices) {
    std::lock_guard lock(m_connectionMutex);
    return m_connection.Load(devices);
}

std::vector<std::string> CacheWriter::Unwritten(std::string* why) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> unwritten;
    if (!m_failing) return unwritten;
    // The batch under way is older than the queue, so it is listed first. Between two attempts it
    // is back in the queue and m_attempt is empty.
    for (const CacheOperation& operation : m_attempt) {
        unwritten.push_back(DescribeOperation(operation));
    }
    for (const CacheOperation& operation : m_queue) {
        unwritten.push_back(DescribeOperation(operation));
    }
    if (why != nullptr) *why = m_failure;
    return unwritten;
}

void CacheWriter::LoadInBackground(LoadDone done) {
    {
        std::lock_guard lock(m_mutex);
        m_loadRequest = std::move(done);
    }
    m_changed.notify_all();
}

void CacheWriter::SetBeforeBatch(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_beforeBatch = std::move(hook);
}

void CacheWriter::Run() {
    std::unique_lock lock(m_mutex);
    bool failing = false;
    for (;;) {
        const auto ready = [&] {
            return m_stopping || !m_queue.empty() || static_cast<bool>(m_loadRequest);
        };
        // Waits for an empty queue so that the rows include the writes queued before. A refused
        // batch is back in the queue and so holds the load up too.
        if (m_loadRequest && m_queue.empty() && !m_stopping) {
            // Taken out before the lock goes, so a request made during this load stays for the
            // next pass.
            const LoadDone done = std::exchange(m_loadRequest, nullptr);
            lock.unlock();
            DeviceMap devices;
            CacheResult result;
            {
                std::lock_guard use(m_connectionMutex);
                result = m_connection.Load(devices);
            }
            // Called with neither mutex held, so the callback may queue writes or ask for another
            // load.
            done(result, std::move(devices));
            lock.lock();
            continue;
        }
        if (!ready() && m_events.changedElsewhere) {
            // False only when the whole interval passed with nothing to do; anything else goes
            // back to the top of the loop.
            if (!m_changed.wait_for(lock, kWatchInterval, ready)) {
                const std::function<void()> told = m_events.changedElsewhere;
                lock.unlock();
                bool changed = false;
                {
                    std::lock_guard use(m_connectionMutex);
                    changed = m_connection.ChangedElsewhere();
                }
                if (changed) told();
                lock.lock();
            }
            continue;
        }
        if (!ready()) {
            // Until there is work, or someone to tell about changes.
            m_changed.wait(lock, [&] { return ready() || m_events.changedElsewhere; });
            continue;
        }
        // Ready with an empty queue can only mean stopping here, since a load request was served
        // above.
        if (m_queue.empty()) return;  // stopping, and nothing left
        // Read once for the whole attempt. If Finish comes while it runs, a failure still puts the
        // batch back, and the next pass makes the last attempt with the deadline.
        const bool lastAttempt = m_stopping;
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (lastAttempt) deadline = m_stopDeadline;
        m_attempt.assign(std::make_move_iterator(m_queue.begin()),
                         std::make_move_iterator(m_queue.end()));
        const std::vector<CacheOperation>& batch = m_attempt;
        m_queue.clear();
        const std::function<void()> hook = m_beforeBatch;
        const Events events = m_events;
        lock.unlock();

        if (hook) hook();
        std::string why;
        std::vector<std::u16string> gone;
        DeviceCache::WriteOutcome outcome;
        {
            std::lock_guard use(m_connectionMutex);
            outcome = m_connection.Apply(
                batch,
                [this] {
                    if (m_fold == Fold::ByOwner) return false;
                    // Takes m_mutex while m_connectionMutex is held. Code that holds m_mutex must
                    // therefore never take m_connectionMutex, or the two threads could block each
                    // other.
                    std::lock_guard idle(m_mutex);
                    return m_queue.empty();
                },
                &why, &gone, deadline);
        }
        if (outcome != DeviceCache::WriteOutcome::Written && !lastAttempt) {
            // Before the news goes out, so that whoever hears it finds what waits.
            std::lock_guard spell(m_mutex);
            m_failing = true;
            m_failure = why;
        }
        // The events go out before m_finished grows, so whoever returns from WaitIdle knows they
        // have been told.
        if (outcome == DeviceCache::WriteOutcome::Written) {
            if (failing && events.recovered) events.recovered();
            if (events.rowGone) {
                for (const std::u16string& sn : gone) events.rowGone(sn);
            }
        } else if (!failing && events.failed) {
            events.failed(why);
        }

        lock.lock();
        if (outcome != DeviceCache::WriteOutcome::Written && !lastAttempt) {
            // Kept in front of what came meanwhile, so the order of the writes holds; nothing
            // queued is dropped while the program runs.
            if (!failing && LogEnabled(LogCategory::Cache)) {
                WriteLog(LogCategory::Cache, "cache " + LogField(m_cache.Path()) + ": " +
                                                 std::to_string(batch.size()) +
                                                 " writes wait for the file: " + LogField(why));
            }
            failing = true;
            // With A and B refused and C queued meanwhile, the queue becomes A, B, C, and the next
            // attempt takes all three as one batch.
            m_queue.insert(m_queue.begin(), std::make_move_iterator(m_attempt.begin()),
                           std::make_move_iterator(m_attempt.end()));
            m_attempt.clear();
            // Only stopping cuts the pause short; new writes do not.
            m_changed.wait_for(lock, kRetryPause, [&] { return m_stopping; });
            continue;
        }
        if (outcome != DeviceCache::WriteOutcome::Written) {
            // The end: what the file never took is told where a person sees it.
            LogNotWritten(m_cache.Path(), batch, why);
            ReportLost(batch, why);
            m_givenUp += batch.size();
        } else if (failing && LogEnabled(LogCategory::Cache)) {
            WriteLog(LogCategory::Cache,
                     "cache " + LogField(m_cache.Path()) + ": the waiting writes are stored");
        }
        failing = outcome != DeviceCache::WriteOutcome::Written;
        m_failing = failing;
        if (!failing) m_failure.clear();
        // Writes given up count as finished too, or WaitIdle would wait for them forever. The
        // batch is a reference to m_attempt, so its size is read before the clear.
        m_finished += batch.size();
        m_attempt.clear();
        m_changed.notify_all();
    }
}

void CacheWriter::ReportLost(std::span<const CacheOperation> batch, const std::string& why) const {
    std::string text = "zelvar: the cache " + LogField(m_cache.Path()) + " did not take " +
                       std::to_string(batch.size()) + " writes (" + LogField(why) + "):\n";
    for (const CacheOperation& operation : batch)
        text += "  " + DescribeOperation(operation) + "\n";
    // The list goes out in one call, so that output of other threads does not land between its
    // lines.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace zelvar
