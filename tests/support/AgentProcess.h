#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zelvar::test {

// A zelvar-agent child process. Start() returns once the agent has printed "ready" (its sockets
// are bound), or false if it exited or stayed silent for a long while. The destructor ends it.
class AgentProcess {
public:
    explicit AgentProcess(std::vector<std::string> arguments);
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    bool Start();
    // Sends SIGTERM and waits: the exit code, or -1 when it died of a signal.
    int Stop();
    // The agent's stderr so far (it logs there with --verbose).
    std::string ErrorOutput() const;

private:
    std::vector<std::string> m_arguments;
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_stderrPath;
};

}  // namespace zelvar::test
