#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ledsign::test_support {

using namespace std::chrono_literals;

// The sign simulator's executable, as the build put it (tests/support/CMakeLists.txt).
inline std::filesystem::path SimulatorPath() {
    return LEDSIGN_SIM_PATH;
}

// What a run of the simulator that ends by itself left behind.
struct SimExit {
    int status = -1; // exit status, or 128 + signal
    std::string output;
    std::string errors;
};

// A running sign simulator with its link at `linkPath` (the extra arguments go after
// `--link linkPath`). The constructor returns once the simulator is ready and throws
// std::runtime_error when it never gets there; the destructor stops it.
class SimProcess final {
public:
    // `launcher`, when given, is a program with its arguments that runs the simulator (whose
    // path and arguments follow them) in a setting of its own, ending by exec.
    explicit SimProcess(std::filesystem::path linkPath, std::vector<std::string> extraArgs = {},
                        std::vector<std::string> launcher = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    const std::filesystem::path& LinkPath() const { return m_linkPath; }
    // The pseudo-terminal the link points to, from the simulator's "ready" line.
    const std::filesystem::path& PtyPath() const { return m_ptyPath; }

    // Everything the simulator has printed so far.
    std::string Output();
    // Waits until the output holds `needle`; false after `timeout` without it.
    bool WaitForOutput(std::string_view needle, std::chrono::milliseconds timeout = 5s);
    // Waits until the output holds `needle` at least `count` times.
    bool WaitForCount(std::string_view needle, std::size_t count,
                      std::chrono::milliseconds timeout = 5s);
    // The output lines that start with `prefix`, in order.
    std::vector<std::string> LinesStartingWith(std::string_view prefix);

    // Sends `signal` (SIGTERM unless told otherwise), then waits for the end; gives the exit
    // status (128 + signal when killed). A second call gives the same status again.
    int Stop(int signal = SIGTERM);

    // Runs the simulator with exactly `args` until it ends by itself (killed after
    // `timeout`), for runs that are not meant to get ready: --help, bad options.
    static SimExit RunToExit(const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout = 10s);

private:
    void Drain(int timeoutMs);

    std::filesystem::path m_linkPath;
    std::filesystem::path m_ptyPath;
    pid_t m_pid = -1;
    int m_outputFd = -1;
    std::string m_output;
    int m_status = -1;
};

} // namespace ledsign::test_support