// zelvar-agent: a device agent simulator for tests and demos (agent/README.md).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "agent/AgentOptions.h"
#include "agent/AgentServer.h"
#include "common/Settings.h"

namespace {

// Read end 0 goes to the server's Run, write end 1 belongs to the signal handler.
int g_stopPipe[2] = {-1, -1};

// Does nothing but write(), which is safe in a signal handler, and restores errno because the
// interrupted code may be about to read it. If the pipe is full the failed write loses nothing:
// earlier bytes still wait there.
extern "C" void OnStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(g_stopPipe[1], &byte, 1);
    errno = saved;
}

// The pipe comes before the handlers, so OnStopSignal never sees the -1 descriptors. O_NONBLOCK
// keeps it from hanging on a full pipe.
bool InstallStopHandlers() {
    if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

// Written under a temporary name and renamed, so a waiting test never reads half a file.
bool WriteReadyFile(const std::string& path) {
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) return false;
    const bool written = std::fputs("ready\n", file) >= 0;
    // fclose comes first in the test so the file is closed even when fputs failed; it also reports
    // errors from flushing the buffer.
    if (std::fclose(file) != 0 || !written) return false;
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const zelvar::Settings settings = zelvar::Settings::FromEnvironment();
    const zelvar::AgentOptionsResult parsed =
        zelvar::ParseAgentOptions(argc, argv, settings.discoveryPort);
    if (parsed.helpRequested) {
        std::fputs(zelvar::AgentUsage(), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "zelvar-agent: %s\n%s", parsed.error.c_str(), zelvar::AgentUsage());
        return 2;
    }
    // Done before Open, so a stop signal during start-up leaves its byte in the pipe for Run.
    if (!InstallStopHandlers()) {
        std::perror("zelvar-agent: signal handlers");
        return 1;
    }

    zelvar::AgentServer server(*parsed.options, settings);
    std::string error;
    if (!server.Open(error)) {
        std::fprintf(stderr, "zelvar-agent: %s\n", error.c_str());
        return 1;
    }
    if (!parsed.options->readyFile.empty()) {
        if (!WriteReadyFile(parsed.options->readyFile)) {
            std::perror("zelvar-agent: ready file");
            return 1;
        }
    } else {
        std::fputs("ready\n", stdout);
        // Piped stdout is normally fully buffered; without the flush a waiting parent would not
        // see the line.
        std::fflush(stdout);
    }
    return server.Run(g_stopPipe[0]);
}
