#include <sys/stat.h>

#include <utility>

#include "devices/CacheConnection.h"
#include "devices/CacheReasons.h"
#include "devices/CacheRows.h"
#include "devices/DeviceCache.h"

namespace zelvar {

using namespace cachedb;

struct KeptCacheConnection::State {
    Session session;
    // The file at the path when last looked: whether there was one, and which.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    // The data version from which the open connection counts other programs' commits.
    std::optional<int64_t> version;
    // A change seen and not yet told by ChangedElsewhere.
    bool pending = false;

    // Looks at the file at the path; true when it is not the one seen last.
    bool LookAtPath(const std::string& path) {
        struct stat info {};
        const bool now = stat(path.c_str(), &info) == 0;
        const bool same =
            now == exists && (!now || (info.st_dev == device && info.st_ino == inode));
        exists = now;
        device = now ? info.st_dev : 0;
        inode = now ? info.st_ino : 0;
        return !same;
    }
};

KeptCacheConnection::KeptCacheConnection(DeviceCache cache)
    : m_cache(std::move(cache)), m_state(std::make_unique<State>()) {
    m_state->LookAtPath(m_cache.Path());
}

KeptCacheConnection::~KeptCacheConnection() = default;

void KeptCacheConnection::FollowPath() {
    State& state = *m_state;
    if (state.LookAtPath(m_cache.Path())) {
        state.session = Session();
        state.version.reset();
        state.pending = true;
    }
}

CacheResult KeptCacheConnection::EnsureOpen(Clock::time_point deadline) {
    State& state = *m_state;
    if (!state.session.db) {
        CacheResult opened =
            Open(m_cache.Path(), m_cache.BusyTimeout(), Access::Shared, state.session);
        if (opened) {
            // A file this connection made is no change of another program's.
            if (!state.exists) state.LookAtPath(m_cache.Path());
            int64_t version = 0;
            opened = ReadDataVersion(state.session.db.get(), version);
            state.version = version;
        }
        if (!opened) {
            state.session = Session();
            state.version.reset();
            return opened;
        }
    }
    Arm(state.session, deadline);
    return CacheResult::Ok();
}

CacheResult KeptCacheConnection::Load(DeviceMap& devices) {
    State& state = *m_state;
    FollowPath();
    bool anyRow = false;
    CacheResult result = EnsureOpen(Clock::now() + m_cache.BusyTimeout());
    if (result) {
        int64_t version = 0;
        result = LoadRows(state.session.db.get(), devices, anyRow, &version);
        if (result) {
            state.version = version;
            state.pending = false;
        }
    }
    if (!result && MayReadInstead(result)) {
        // A file this user may only read still shows its devices (and logs its own failure).
        return m_cache.Load(devices);
    }
    if (!result) LogCache(m_cache.Path(), "load given up", result.Reason());
    return result;
}

DeviceCache::WriteOutcome KeptCacheConnection::Apply(std::span<const CacheOperation> operations,
                                                     const std::function<bool()>& foldLog,
                                                     std::string* why,
                                                     std::vector<std::u16string>* gone,
                                                     std::optional<Clock::time_point> deadline) {
    // Writes go to the file at the path, not to one that another program deleted or replaced.
    FollowPath();
    std::vector<std::u16string> missing;
    CacheResult result = EnsureOpen(deadline.value_or(Clock::now() + m_cache.BusyTimeout()));
    if (result) {
        result = ApplyOn(m_cache.Path(), m_state->session, operations, foldLog, missing,
                         m_cache.Retention());
    }
    if (result && gone != nullptr) *gone = std::move(missing);
    if (!result && result.problem != CacheProblem::Busy && m_state->session.db) {
        // A connection opened while the file could only be read stays read-only, and one that
        // met a full disk or a damaged file may hold stale state: the next attempt opens anew.
        // Other programs' commits meanwhile are not counted then, so they are told once more.
        m_state->session = Session();
        m_state->version.reset();
        m_state->pending = true;
    }
    return OutcomeOf(result, why);
}

bool KeptCacheConnection::ChangedElsewhere() {
    State& state = *m_state;
    FollowPath();
    if (state.exists && EnsureOpen(Clock::now())) {
        int64_t version = 0;
        if (ReadDataVersion(state.session.db.get(), version)) {
            if (state.version && *state.version != version) state.pending = true;
            state.version = version;
        }
    }
    return std::exchange(state.pending, false);
}

}  // namespace zelvar
