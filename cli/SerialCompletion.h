#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar::cli {

// The serial numbers of a cache file that start with `prefix`, for the shell's Tab key. The file
// is opened read-only, so a Tab never makes, changes or folds a cache, and waits at most
// `busyTimeout` for another program's lock (then there are no candidates). At most `limit`
// candidates: when more serials match, each candidate is the longest start that all matches share
// followed by one more character, one per such character, so that the shell completes what every
// match has in common and lists where they part. Serials with control characters or bytes that
// are no UTF-8 are never offered: what a device named itself must not reach the command line.
// Serial order; the prefix is a range on the primary key, so 1,000,000 rows cost a few lookups.
std::vector<std::string> CompleteSerials(const std::string& cachePath, std::string_view prefix,
                                         std::size_t limit, std::chrono::milliseconds busyTimeout);

}  // namespace zelvar::cli
