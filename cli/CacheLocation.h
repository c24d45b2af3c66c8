#pragma once

#include <optional>
#include <string>

namespace zelvar::cli {

// The environment variable that names the cache file when no option does.
inline constexpr char kCacheEnvironmentVariable[] = "ZELVAR_CACHE";

// Where the cache is, from the global options: --cache FILE, --cache-dir DIR (cache.db in it),
// --user-cache-dir (the window's user data folder), else $ZELVAR_CACHE, else cache.db in the
// current folder. At most one of the options may be given.
struct CacheLocation {
    std::string file;      // --cache
    std::string dir;       // --cache-dir
    bool userDir = false;  // --user-cache-dir

    // The cache file's path; the folder of --cache-dir or --user-cache-dir is made when missing,
    // as the window makes it. nullopt, with the folder in `problem`, when it cannot be made.
    std::optional<std::string> Resolve(std::string& problem) const;
};

// $XDG_DATA_HOME/zelvar, or ~/.local/share/zelvar when the variable is unset, empty or relative:
// the folder the window's --user-cache-dir keeps its cache.db in.
std::string UserCacheDir();

}  // namespace zelvar::cli
