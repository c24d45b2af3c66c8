#include "cli/Output.h"

#include <cstdio>

#include "common/Log.h"

namespace zelvar::cli {

void WriteOut(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int Fail(ExitCode code, std::string_view problem) {
    std::string line = "zelvar: ";
    line.append(problem);
    line.push_back('\n');
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return code;
}

std::string Quoted(std::u16string_view text) { return '"' + LogField(text) + '"'; }

std::string Quoted(std::string_view utf8) { return '"' + LogField(utf8) + '"'; }

int CacheFailed(const std::string& cachePath, std::string_view what, const CacheResult& result) {
    return Fail(kExitCacheFailed, "the cache " + Quoted(cachePath) + " could not be " +
                                      std::string(what) + ": " + result.Reason());
}

int CacheFailed(const std::string& cachePath, std::string_view what) {
    return Fail(kExitCacheFailed,
                "the cache " + Quoted(cachePath) + " could not be " + std::string(what));
}

}  // namespace zelvar::cli
