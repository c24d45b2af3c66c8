#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "common/Settings.h"
#include "devices/DeviceCache.h"

namespace zelvar::cli {

// The global options every command sees.
struct CliOptions {
    std::string cachePath = "cache.db";  // the window's cache in the current folder
    bool json = false;                   // one JSON document on stdout instead of text
    // In force for this run: the settings files and the environment, then the options.
    Settings settings;
    // What reading them found.
    SettingsProblems settingsProblems;
    // Who writes the history entries of this run.
    HistoryAuthor author;

    // A history entry of this run's author at the current time.
    HistoryEntry Entry(std::string action) const { return author.Entry(std::move(action)); }

    // The cache of this run, keeping as much history as the settings say. A writing command that
    // asked for it gets its log folded once it is done, whatever its exit code; one refused
    // before it leaves the files as they were.
    DeviceCache Cache() const {
        m_cacheReached = true;
        DeviceCache cache(cachePath);
        cache.SetHistoryRetention({settings.historyDays, settings.historyMax});
        return cache;
    }
    bool CacheReached() const { return m_cacheReached; }

private:
    mutable bool m_cacheReached = false;
};

// The devices a command names, by one of SERIAL..., --all and --search TEXT.
struct DeviceChoice {
    std::vector<std::string> serials;
    bool all = false;
    std::string search;

    // Adds the three to the command, each excluding the others.
    void Register(CLI::App& command);
    // Exit 2 with a message when none was given, else 0.
    int RequireOne() const;
    // Each serial looked up by key (in serial number order; `missing` gets those without a
    // row), or every cached device, or those whose serial number or tags contain the search
    // text, in the map's order.
    CacheResult Choose(const DeviceCache& cache, std::vector<DeviceInfo>& chosen,
                       std::vector<std::u16string>& missing) const;
};

// Reads the settings files and the environment into `options`, with their problems.
void LoadSettings(CliOptions& options);
// Tells the settings' warnings on stderr (not with --quiet); with errors, tells them too (the JSON
// document's "error") and gives kExitBadInput: no command may use such settings. Else kExitOk.
int TellSettingsProblems(const SettingsProblems& problems);
// Settles the cache file: the one an option or $ZELVAR_CACHE named (`namedBy` says which, for
// config), else cache.db in the folder of the cache.folder setting, else in the working folder.
void SettleCacheFile(CliOptions& options, const std::optional<SettingOrigin>& namedBy);

}  // namespace zelvar::cli
