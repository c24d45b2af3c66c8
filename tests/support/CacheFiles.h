#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "devices/DeviceInfo.h"
#include "devices/DeviceMap.h"

// Looking at a cache file from outside the cache, with connections of the test's own.
namespace zelvar::test {

// Writes the devices into cache.db of the working folder, for a window to load at start-up.
void StoreInCache(std::initializer_list<DeviceInfo> devices);

std::string ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, std::string_view bytes);

// Name -> size and hash of the bytes of every file in the folder, except the SQLite shared-memory
// index ("-shm"), which every reader writes to.
std::map<std::string, std::string> FolderDigest(const std::filesystem::path& folder);

// Runs the statements; false when one fails.
bool ExecSql(const std::filesystem::path& db, const std::string& sql);

// The rows of a query with text parameters, each value as text and NULL as "<null>".
using SqlRows = std::vector<std::vector<std::string>>;
SqlRows QuerySql(const std::filesystem::path& db, const std::string& sql,
                 const std::vector<std::string>& params = {});

std::vector<std::u16string> Serials(const DeviceMap& devices);
// The serial numbers (as UTF-8) whose records differ between the maps or are in only one.
std::vector<std::string> Differences(const DeviceMap& expected, const DeviceMap& actual);

}  // namespace zelvar::test

namespace zelvar {
// Readable test failures: the fields as UTF-8 text.
void PrintTo(const DeviceInfo& device, std::ostream* out);
}  // namespace zelvar
