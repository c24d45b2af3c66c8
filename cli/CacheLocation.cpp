/*
 * Turns the global cache options and the environment into one path for the cache file. Resolve
 * tries the sources in a fixed order and stops at the first that is given; only the folder options
 * touch the disk.
 */
#include "cli/CacheLocation.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zelvar::cli {

namespace {

constexpr char kCacheFileName[] = "cache.db";

std::string HomeDir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

}  // namespace

std::string UserCacheDir() {
    const char* base = std::getenv("XDG_DATA_HOME");
    // A relative value would name a folder below wherever the command happens to run.
    if (base != nullptr && base[0] == '/') {
        return std::string(base) + "/zelvar";
    }
    return HomeDir() + "/.local/share/zelvar";
}

std::optional<std::string> CacheLocation::Resolve(std::string& problem) const {
    // An explicit file is taken as it stands; its folder is not made.
    if (!file.empty()) {
        return file;
    }
    if (!dir.empty() || userDir) {
        const std::string folder = userDir ? UserCacheDir() : dir;
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        // A folder that already exists is no error for create_directories. The second test makes
        // sure that the path really is a folder before the file name is joined to it.
        if (error || !std::filesystem::is_directory(folder, error)) {
            problem = folder;
            return std::nullopt;
        }
        return (std::filesystem::path(folder) / kCacheFileName).string();
    }
    // A variable that is set but empty counts as unset.
    if (const char* variable = std::getenv(kCacheEnvironmentVariable);
        variable != nullptr && *variable != '\0') {
        return variable;
    }
    return kCacheFileName;
}

}  // namespace zelvar::cli
