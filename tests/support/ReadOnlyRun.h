#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zelvar::test {

// Runs body in a forked child that sees target (a file or a folder) as read-only, and gives what
// body returned; nothing when target cannot be made read-only here. Root ignores file modes, so as
// root the child puts a read-only bind mount over target in a mount namespace of its own (the
// parent never sees it); anyone else takes away the write permission of target and of every
// file in it, and gives it back after.
// A child that dies gives "<child failed>".
std::optional<std::string> RunWithReadOnly(const std::filesystem::path& target,
                                           const std::function<std::string()>& body);

}  // namespace zelvar::test
