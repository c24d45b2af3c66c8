#include "cli/PowerBatchRun.h"

#include <ctime>

#include <algorithm>
#include <utility>

#include "power/PowerHistory.h"

namespace zelvar::cli {

PowerBatchRun::PowerBatchRun(const DeviceCache& cache, PowerBatchCall batch, int inFlight,
                             const HistoryAuthor* author)
    : m_cache(cache),
      m_batch(std::move(batch)),
      m_inFlight(std::max(1, inFlight)),
      m_author(author) {}

std::vector<PowerOutcome> PowerBatchRun::Run(PowerAction action,
                                             const std::vector<DeviceInfo>& devices,
                                             const Progress& progress) const {
    std::vector<PowerOutcome> outcomes(devices.size());
    std::vector<ActivityUpdate> updates;
    std::vector<std::size_t> updated;  // the outcome of each update
    std::vector<HistoryEntry> entries;
    int finished = 0;
    m_batch(devices, action, m_inFlight, [&](std::size_t i, const PowerResult& result) {
        PowerOutcome& outcome = outcomes[i];
        outcome.device = devices[i];
        outcome.result = result;
        if (result.success) {
            SetLastActivity(outcome.device, static_cast<int64_t>(std::time(nullptr)));
            updates.push_back({outcome.device.sn, outcome.device.lastActivity,
                               outcome.device.lastActivitySeconds});
            updated.push_back(i);
        }
        LogPowerResult(outcome.device.sn, action, outcome.result);
        if (m_author != nullptr) {
            HistoryEntry& entry = entries.emplace_back(m_author->Entry(PowerHistoryAction(action)));
            DescribePowerResult(entry, outcome.device.sn, result);
        }
        ++finished;
        if (progress) {
            progress(outcome, finished);
        }
    });
    // Every command sent has its entry, in the transaction of the times; the commands are not
    // undone when the file does not take them.
    const bool anyEntries = !entries.empty();
    DeviceCache cache = m_cache;
    cache.SetHistoryMaker([&] { return std::move(entries); });
    bool recorded = true;
    if (!updates.empty()) {
        // Only the times: the rest of a row may have been edited (by the window, say) since the
        // devices were loaded, and a row deleted meanwhile stays deleted (no failure of the
        // write, so such a device counts as stored).
        std::vector<bool> rowsTimed;
        const bool written = static_cast<bool>(cache.StoreLastActivities(updates, rowsTimed));
        for (const std::size_t i : updated) {
            outcomes[i].stored = written;
        }
        recorded = written;
    } else if (anyEntries) {
        recorded = static_cast<bool>(cache.Record(entries));
    }
    if (anyEntries) {
        for (PowerOutcome& outcome : outcomes) outcome.recorded = recorded;
    }
    return outcomes;
}

}  // namespace zelvar::cli
