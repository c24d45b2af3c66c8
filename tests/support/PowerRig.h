#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>

#include "devices/CacheWriter.h"
#include "devices/DeviceCache.h"
#include "devices/SharedDeviceMap.h"
#include "power/PowerRunner.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/FakePowerHost.h"
#include "tests/support/FakePowerLibrary.h"

namespace zelvar::test {

// A power runner over a fake library and a fake host, with a device map and a cache.db in a
// temporary folder of its own. The runner is destroyed first, so its thread never outlives what
// it uses.
class PowerRig {
public:
    // Settings with credentials of its own, unless given.
    static Settings TestSettings();

    // The fake library unless another is given (the real one in end-to-end tests).
    explicit PowerRig(PowerLibraryCall send = {}, Settings settings = TestSettings());
    ~PowerRig();

    // A device in the map and in the cache.
    void AddDevice(const std::u16string& sn, const std::u16string& ip,
                   const std::u16string& agentVersion = {},
                   const std::u16string& lastActivity = {});
    DeviceInfo Record(const std::u16string& sn) const;
    // The record as a fresh load of cache.db gives it.
    DeviceInfo CachedRecord(const std::u16string& sn) const;
    // Starts a command and waits for the run's end; false when no run started.
    bool RunCommand(PowerAction action, const std::vector<std::u16string>& serials);
    bool RunTryAgain();
    bool RunChosen(const std::vector<std::u16string>& chosen);

    std::filesystem::path m_folder;
    Settings m_settings;
    DeviceCache m_cache;
    CacheWriter m_writes{m_cache};
    SharedDeviceMap m_devices;
    FakePowerHost m_host;
    FakePowerLibrary m_library;
    std::unique_ptr<PowerRunner> m_runner;
};

}  // namespace zelvar::test
