#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelvar::test {

// How long an agent may take to bind its sockets. Only a guard against a hung start-up: a
// healthy agent is ready in milliseconds, even on a loaded machine.
inline constexpr std::chrono::seconds kAgentStartLimit{30};

// A zelvar-agent child process: the one way tests and benchmarks start simulated devices. Start()
// waits for the "ready" line the agent prints once its sockets are bound (read from a pipe, so
// the wait ends on the line itself) and returns false when the agent exited first or stayed
// silent for kAgentStartLimit. The agent runs in "/", so it never keeps a test's folder busy.
// The destructor ends it. Only inside a private network.
class AgentProcess {
public:
    explicit AgentProcess(std::vector<std::string> arguments);
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    bool Start();
    // Sends SIGTERM and waits: the exit code, or -1 when it died of a signal.
    int Stop();
    // The agent's stderr so far (it logs there with --verbose), also once it has stopped.
    std::string ErrorOutput() const;

private:
    std::vector<std::string> m_arguments;
    pid_t m_pid = -1;
    int m_stdout = -1;
    // An unlinked file, so that nothing is left behind whatever way the test ends.
    int m_stderr = -1;
};

}  // namespace zelvar::test
