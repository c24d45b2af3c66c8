#include "tests/support/AgentProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zelvar::test {
namespace {

// Only a guard against a hung start-up; a healthy agent is ready in milliseconds.
constexpr int kStartupGuardMs = 30000;

}  // namespace

AgentProcess::AgentProcess(std::vector<std::string> arguments)
    : m_arguments(std::move(arguments)) {}

AgentProcess::~AgentProcess() {
    if (m_pid > 0) Stop();
    if (m_stdout >= 0) close(m_stdout);
    if (!m_stderrPath.empty()) unlink(m_stderrPath.c_str());
}

bool AgentProcess::Start() {
    char stderrTemplate[] = "/tmp/zelvar-agent-stderr-XXXXXX";
    const int stderrFd = mkstemp(stderrTemplate);
    if (stderrFd < 0) return false;
    m_stderrPath = stderrTemplate;

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        close(stderrFd);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);

    std::vector<std::string> all{ZELVAR_AGENT_PATH};
    all.insert(all.end(), m_arguments.begin(), m_arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const int spawned =
        posix_spawn(&m_pid, ZELVAR_AGENT_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    close(stderrFd);
    m_stdout = pipeFds[0];
    if (spawned != 0) {
        m_pid = -1;
        return false;
    }

    std::string seen;
    const auto giveUp =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartupGuardMs);
    while (seen.find("ready\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{m_stdout, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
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
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string AgentProcess::ErrorOutput() const {
    std::ifstream file(m_stderrPath);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace zelvar::test
