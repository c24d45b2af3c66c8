/*
 * Holds the work that commands share before they touch a device: choosing the devices, loading the
 * settings, telling their problems and settling the cache path. LoadSettings must come before
 * TellSettingsProblems and SettleCacheFile, which use what it read. DeviceChoice is registered
 * first, then checked with RequireOne, and then reads the cache in Choose.
 */
#include "cli/CliOptions.h"

#include <filesystem>
#include <optional>
#include <set>

#include "cli/Output.h"
#include "cli/TerminalText.h"
#include "common/Utf.h"

namespace zelvar::cli {

void DeviceChoice::Register(CLI::App& command) {
    CLI::Option* serialsOption =
        command.add_option("SERIAL", serials, "Serial numbers of cached devices (exact)");
    CLI::Option* allOption = command.add_flag("--all", all, "Every cached device");
    CLI::Option* searchOption =
        command.add_option("--search", search,
                           "The devices whose serial number or tags contain TEXT (case-sensitive)");
    // The two lines together cover all three pairs, so the parser rejects any mix and Choose can
    // test serials first.
    serialsOption->excludes(allOption)->excludes(searchOption);
    allOption->excludes(searchOption);
}

int DeviceChoice::RequireOne() const {
    // An empty search text counts as none, so --search "" is refused here instead of matching
    // every device.
    if (!serials.empty() || all || !search.empty()) return kExitOk;
    return Fail(kExitBadInput, "name the devices: SERIAL..., --all or --search TEXT");
}

CacheResult DeviceChoice::Choose(const DeviceCache& cache, std::vector<DeviceInfo>& chosen,
                                 std::vector<std::u16string>& missing) const {
    if (serials.empty()) {
        // An empty text makes the walk unfiltered, which is how --all is served.
        return cache.ForEach(all ? u"" : FromUtf8(search), [&](const DeviceInfo& device) {
            chosen.push_back(device);
            return true;
        });
    }
    // The set drops repeated serial numbers and sorts the rest: SN2 SN1 SN2 looks up SN1 and SN2
    // once each.
    std::set<std::u16string> named;
    for (const std::string& serial : serials) named.insert(FromUtf8(serial));
    const std::vector<std::u16string> keys(named.begin(), named.end());
    std::vector<std::optional<DeviceInfo>> rows;
    if (const CacheResult read = cache.FindMany(keys, rows); !read) return read;
    // rows runs parallel to keys: an empty rows[i] means that keys[i] has no row.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (rows[i]) {
            chosen.push_back(std::move(*rows[i]));
        } else {
            missing.push_back(keys[i]);
        }
    }
    return CacheResult::Ok();
}

void LoadSettings(CliOptions& options) {
    // Cleared first, so that problems of an earlier load are not told again.
    options.settingsProblems = {};
    options.settings = Settings::Load(SettingsFiles::Default(), options.settingsProblems);
}

int TellSettingsProblems(const SettingsProblems& problems) {
    // Warnings, as every other, are left out with --quiet (known by now: the options are parsed
    // first); errors are not. Inert but not cut: the rule ends a line that starts with a path.
    for (const std::string& warning : problems.warnings) {
        Warn("warning: " + InertText(warning));
    }
    if (!problems.HasErrors()) return kExitOk;
    std::vector<std::string> errors;
    for (const std::string& error : problems.errors) errors.push_back(InertText(error));
    return FailAll(kExitBadInput, errors);
}

void SettleCacheFile(CliOptions& options, const std::optional<SettingOrigin>& namedBy) {
    if (namedBy) {
        // The option or variable names a file; the setting it beats names a folder.
        const std::filesystem::path folder =
            std::filesystem::absolute(options.cachePath).parent_path();
        options.settings.cacheFolder = folder.string();
        options.settings.origins.insert_or_assign("cache.folder", *namedBy);
    } else if (!options.settings.cacheFolder.empty()) {
        // With neither a name nor a setting, cachePath keeps the value it already has.
        options.cachePath = options.settings.cacheFolder + "/cache.db";
    }
}

}  // namespace zelvar::cli
