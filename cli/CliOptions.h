#pragma once

#include <string>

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

// Reads the settings files and the environment into `options`, telling each problem on stderr,
// and settles the cache file: --cache when given (`cacheGiven`), else cache.db in the folder of
// the cache.folder setting, else in the working folder.
void LoadSettings(CliOptions& options, bool cacheGiven);

}  // namespace zelvar::cli
