#pragma once

#include <cstdint>
#include <filesystem>

namespace zelvar::test {

// Mounts that only this process (and the threads and children it makes afterwards) sees. Call
// EnterPrivateMounts once at the start of main, before any thread exists; the other functions
// do nothing useful unless it succeeded. Needs root, or the user namespace that
// scripts/netns-run.sh makes for others.
bool EnterPrivateMounts();

// Puts a read-only view of the file or folder over itself; true when writing is then refused.
bool BindReadOnly(const std::filesystem::path& target);
// A tmpfs of `bytes` over the folder (empty at first).
bool MountTmpfs(const std::filesystem::path& folder, std::uint64_t bytes);
bool Unmount(const std::filesystem::path& target);

// Fills the file system that holds the folder with one file, `filler`, until no byte is left.
bool FillFileSystem(const std::filesystem::path& filler);

}  // namespace zelvar::test
