#pragma once

#include <string>
#include <string_view>

namespace zelvar::cli {

// Where `export` may write. Empty when the target is fine, else why it is refused: the cache in
// use or one of its -wal, -shm or -journal files (the same file under any name: device and inode
// are compared), any existing SQLite database, or a folder. "-" is stdout, checked the same way.
std::string ExportRefusal(const std::string& target, const std::string& cachePath);

// Writes the bytes to the target. A regular file (or a missing one) is written to a temporary
// file in the same folder, which then takes its place, so that a failed export leaves the old
// file whole; anything else (a device such as /dev/null, a pipe) is written directly. On failure
// says why in `problem`.
bool WriteExportFile(const std::string& target, std::string_view bytes, std::string& problem);

// The same for an export written piece by piece: Open before the first byte, Write each piece,
// Commit at the end (which puts a regular file in place). An export that is not committed leaves
// the target as it was and no temporary file behind.
class ExportFile {
public:
    ExportFile() = default;
    ~ExportFile();
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    bool Open(const std::string& target, std::string& problem);
    // False once a write failed; Commit then says why.
    bool Write(std::string_view bytes);
    bool Commit(std::string& problem);

private:
    int m_fd = -1;
    int m_error = 0;
    std::string m_temporary;  // empty when the target is written directly
    std::string m_real;
    unsigned m_mode = 0;
};

}  // namespace zelvar::cli
