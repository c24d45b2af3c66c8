#include "cli/CliOptions.h"

#include <filesystem>

#include "cli/Output.h"
#include "common/Log.h"

namespace zelvar::cli {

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
