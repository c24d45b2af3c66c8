#include "cli/CliOptions.h"

#include <filesystem>
#include <map>
#include <optional>

#include "cli/Output.h"
#include "common/Log.h"
#include "common/Utf.h"

namespace zelvar::cli {

CacheResult ChooseDevices(const DeviceCache& cache, const std::vector<std::string>& serials,
                          bool all, const std::string& search, std::vector<DeviceInfo>& chosen,
                          std::vector<std::u16string>& missing) {
    if (serials.empty()) {
        return cache.ForEach(all ? u"" : FromUtf8(search), [&](const DeviceInfo& device) {
            chosen.push_back(device);
            return true;
        });
    }
    std::map<std::u16string, bool> named;
    for (const std::string& serial : serials) named[FromUtf8(serial)] = true;
    for (const auto& [sn, unused] : named) {
        std::optional<DeviceInfo> found;
        if (const CacheResult read = cache.Find(sn, found); !read) return read;
        if (found) {
            chosen.push_back(std::move(*found));
        } else {
            missing.push_back(sn);
        }
    }
    return CacheResult::Ok();
}

void LoadSettings(CliOptions& options, bool cacheGiven) {
    std::vector<std::string> messages;
    options.settings = Settings::Load(SettingsFiles::Default(), messages);
    for (const std::string& message : messages) {
        Fail(kExitOk, LogField(message));
    }
    if (cacheGiven) {
        // The option names a file; the setting it beats names a folder.
        SettingOrigin origin;
        origin.source = SettingSource::Option;
        const std::filesystem::path folder =
            std::filesystem::absolute(options.cachePath).parent_path();
        options.settings.cacheFolder = folder.string();
        options.settings.origins.insert_or_assign("cache.folder", origin);
    } else if (!options.settings.cacheFolder.empty()) {
        options.cachePath = options.settings.cacheFolder + "/cache.db";
    }
}

}  // namespace zelvar::cli
