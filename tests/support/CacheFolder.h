#pragma once

#include <filesystem>

#include "devices/CacheWriter.h"
#include "devices/DeviceCache.h"
#include "devices/DeviceMap.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {

// A cache.db in a fresh folder of its own, its table made as at the program's start, with the
// writer that a scan or a power run stores through.
class CacheFolder {
public:
    CacheFolder();

    std::filesystem::path File() const { return m_folder.File("cache.db"); }
    CacheWriter& Writes() { return m_writes; }
    // The rows once every write queued so far has landed.
    DeviceMap Rows() const;

private:
    TempFolder m_folder;
    DeviceCache m_cache;
    CacheWriter m_writes;
};

}  // namespace zelvar::test
