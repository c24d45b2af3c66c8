#pragma once

#include <string>

#include "devices/DeviceCache.h"

namespace zelvar::cli {

// The global options every command sees.
struct CliOptions {
    std::string cachePath = "cache.db";  // the window's cache in the current folder
    bool json = false;                   // one JSON document on stdout instead of text

    DeviceCache Cache() const { return DeviceCache(cachePath); }
};

}  // namespace zelvar::cli
