/*
 * Runs the agent as a child with its stdout on a pipe and its stderr in an unlinked temporary
 * file, and blocks until the pipe delivers the ready line. When that wait fails, m_pid stays set,
 * so Stop or the destructor still has to end and reap the child. The error text lives in the file,
 * not in the process, and stays readable until the destructor closes the descriptor.
 */
#include "tests/support/AgentProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace zelvar::test {

AgentProcess::AgentProcess(std::vector<std::string> arguments)
    : m_arguments(std::move(arguments)) {}

AgentProcess::~AgentProcess() {
    if (m_pid > 0) Stop();
    if (m_stdout >= 0) close(m_stdout);
    if (m_stderr >= 0) close(m_stderr);
}

bool AgentProcess::Start() {
    char stderrTemplate[] = "/tmp/zelvar-agent-stderr-XXXXXX";
    m_stderr = mkostemp(stderrTemplate, O_CLOEXEC);
    if (m_stderr < 0) return false;
    unlink(stderrTemplate);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, m_stderr, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, "/");

    std::vector<std::string> all{ZELVAR_AGENT_PATH};
    all.insert(all.end(), m_arguments.begin(), m_arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const int spawned =
        posix_spawn(&m_pid, ZELVAR_AGENT_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end, or read would never return 0 when the agent
    // exits early.
    close(pipeFds[1]);
    m_stdout = pipeFds[0];
    if (spawned != 0) {
        m_pid = -1;
        return false;
    }

    // Text is gathered across reads because the line may arrive split, such as "rea" and then
    // "dy\n".
    std::string seen;
    const auto giveUp = std::chrono::steady_clock::now() + kAgentStartLimit;
    while (seen.find("ready\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{m_stdout, POLLIN, 0};
        const int polled = poll(&entry, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno != EINTR) return false;
        // A timeout or an interrupted poll goes round again, where the remaining time is worked
        // out afresh.
        if (polled <= 0) continue;
        char buffer[256];
        const ssize_t n = read(m_stdout, buffer, sizeof buffer);
        if (n == 0) return false;  // exited before it was ready
        if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

int AgentProcess::Stop() {
    if (m_pid <= 0) return -1;
    kill(m_pid, SIGTERM);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Forgetting the reaped pid makes a second Stop return -1 instead of signalling a process that
    // may have reused the number.
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string AgentProcess::ErrorOutput() const {
    std::string text;
    if (m_stderr < 0) return text;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        // The child shares this descriptor's file offset, so pread takes its own position and
        // leaves the place of the agent's next write alone.
        const ssize_t n = pread(m_stderr, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

}  // namespace zelvar::test
