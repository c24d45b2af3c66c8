/*
 * Builds a power runner on fake surroundings and drives it for a test. A device added here goes
 * into the shared map and, through the cache writer, into cache.db, so a test can compare the live
 * record with the stored one. The run helpers start a run and block until it has ended, so results
 * can be checked straight afterwards.
 */
#include "tests/support/PowerRig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ostream>
#include <utility>

#include "common/Utf.h"

namespace zelvar::test {

namespace {

std::filesystem::path MakeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvar-power-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern itself becomes the folder's name.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary folder";
    }
    return pattern;
}

}  // namespace

Settings PowerRig::TestSettings() {
    Settings settings;
    settings.powerCredentialV1 = "credential-of-v1";
    settings.powerCredentialV2 = "credential-of-v2";
    return settings;
}

// Members are initialised in the order of their declaration in the class: the folder must exist
// before the cache gets a path in it, and the runner comes last because it is built from the
// others.
PowerRig::PowerRig(PowerLibraryCall send, Settings settings)
    : m_folder(MakeFolder()),
      m_settings(std::move(settings)),
      m_cache((m_folder / "cache.db").string()),
      m_runner(std::make_unique<PowerRunner>(
          m_devices, m_writes, m_host, send ? std::move(send) : m_library.Function(), m_settings)) {
    // As at the program's start: the first Load creates the table that Store writes to.
    DeviceMap ignored;
    m_cache.Load(ignored);
}

PowerRig::~PowerRig() {
    m_runner.reset();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_folder, ignored);
}

void PowerRig::AddDevice(const std::u16string& sn, const std::u16string& ip,
                         const std::u16string& agentVersion, const std::u16string& lastActivity) {
    DeviceInfo record;
    record.sn = sn;
    record.ip = ip;
    record.agentVersion = agentVersion;
    record.model = u"ZV-100";
    record.lastActivity = lastActivity;
    m_devices.With([&](DeviceMap& devices) { devices.Assign(record); });
    m_writes.Store(record);
}

DeviceInfo PowerRig::Record(const std::u16string& sn) const {
    // The lambda returns a copy, so no pointer into the map outlives the With call. An unknown
    // serial gives a default record.
    return m_devices.With([&](const DeviceMap& devices) {
        const DeviceInfo* found = devices.Find(sn);
        return found ? *found : DeviceInfo{};
    });
}

DeviceInfo PowerRig::CachedRecord(const std::u16string& sn) const {
    // Lets pending writes finish, or the load could miss a record just stored.
    m_writes.WaitIdle();
    DeviceMap loaded;
    m_cache.Load(loaded);
    const DeviceInfo* found = loaded.Find(sn);
    return found ? *found : DeviceInfo{};
}

bool PowerRig::RunCommand(PowerAction action, const std::vector<std::u16string>& serials) {
    // Tells only whether a run began, not how it ended.
    const bool started = m_runner->StartCommand(action, serials);
    m_runner->Wait();
    return started;
}

bool PowerRig::RunTryAgain() {
    const bool started = m_runner->TryAgain();
    m_runner->Wait();
    return started;
}

bool PowerRig::RunChosen(const std::vector<std::u16string>& chosen) {
    const bool started = m_runner->RetryChosen(chosen);
    m_runner->Wait();
    return started;
}

}  // namespace zelvar::test
