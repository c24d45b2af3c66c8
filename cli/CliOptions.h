#pragma once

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

    DeviceCache Cache() const { return DeviceCache(cachePath); }
};

// The devices a command names: each SERIAL looked up by key (in serial number order, `missing`
// gets those without a row), or every cached device (`all`), or those whose serial number or tags
// contain `search`, in the map's order.
CacheResult ChooseDevices(const DeviceCache& cache, const std::vector<std::string>& serials,
                          bool all, const std::string& search, std::vector<DeviceInfo>& chosen,
                          std::vector<std::u16string>& missing);

// Reads the settings files and the environment into `options`, telling each problem on stderr,
// and settles the cache file: --cache when given (`cacheGiven`), else cache.db in the folder of
// the cache.folder setting, else in the working folder.
void LoadSettings(CliOptions& options, bool cacheGiven);

}  // namespace zelvar::cli
