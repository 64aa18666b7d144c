/*
 * Runs the sign simulator as a child and gathers what it prints on a non-blocking pipe. The
 * constructor waits for the first line to start with "ready " and takes the pseudo-terminal path
 * from it. Drain appends whatever is readable to m_output and closes the pipe once it has ended.
 * Output, WaitForCount and LinesStartingWith each drain first and then search everything gathered
 * so far. Stop signals the child, reaps it and drains to the pipe's end. RunToExit is a separate
 * run that captures standard error as well.
 */
#include "support/sim_process.h"
#include "support/child.h"
#include "support/read_available.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace ledsign::test_support {

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    int outputFd = -1;
    int errorFd = -1;
};

// Starts the simulator (through `launcher`, when given) with its standard output (and, when
// asked, its standard error) on pipes of ours.
Child Spawn(const std::vector<std::string>& args, const bool captureErrors,
            const std::vector<std::string>& launcher = {}) {
    std::vector<std::string> words = launcher;
    words.push_back(SimulatorPath().string());
    words.insert(words.end(), args.begin(), args.end());

    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    if (::pipe2(output, O_CLOEXEC) != 0 || (captureErrors && ::pipe2(errors, O_CLOEXEC) != 0)) {
        throw std::runtime_error("cannot make a pipe for the simulator");
    }
    const pid_t pid = StartChild(words, output[1], captureErrors ? errors[1] : -1);
    ::close(output[1]);
    if (captureErrors) {
        ::close(errors[1]);
    }
    ::fcntl(output[0], F_SETFL, ::fcntl(output[0], F_GETFL) | O_NONBLOCK);
    return {pid, output[0], errors[0]};
}

std::size_t CountOf(const std::string& text, const std::string_view needle) {
    std::size_t count = 0;
    // Each search resumes past the previous match, so overlaps count once: "aaa" holds "aa" a
    // single time.
    for (auto at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

} // namespace

SimProcess::SimProcess(std::filesystem::path linkPath, std::vector<std::string> extraArgs,
                       std::vector<std::string> launcher)
    : m_linkPath(std::move(linkPath)) {
    std::vector<std::string> args{"--link", m_linkPath.string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    const Child child = Spawn(args, false, launcher);
    m_pid = child.pid;
    m_outputFd = child.outputFd;

    // The first whole line must arrive within 10 s. `seen` is copied before Stop because Stop
    // drains more output into m_output.
    if (!WaitForOutput("\n", 10s) || !m_output.starts_with("ready ")) {
        const std::string seen = m_output;
        Stop();
        throw std::runtime_error("the simulator did not get ready; it printed: " + seen);
    }
    // "ready PTY_PATH LINK_PATH"
    const std::string line = m_output.substr(0, m_output.find('\n'));
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    // The text between the first and second spaces: "ready /dev/pts/3 /tmp/link" gives
    // "/dev/pts/3".
    m_ptyPath = line.substr(first + 1, second - first - 1);
}

SimProcess::~SimProcess() {
    Stop();
    if (m_outputFd >= 0) {
        ::close(m_outputFd);
    }
}

void SimProcess::Drain(const int timeoutMs) {
    if (m_outputFd < 0) {
        return;
    }
    pollfd watched{m_outputFd, POLLIN, 0};
    // poll also wakes on hang-up. When ReadAvailable then returns false, the pipe is closed, and
    // the -1 tells every later call that no more output can come.
    if (::poll(&watched, 1, timeoutMs) > 0 && !ReadAvailable(m_outputFd, m_output)) {
        ::close(m_outputFd);
        m_outputFd = -1;
    }
}

std::string SimProcess::Output() {
    Drain(0);
    return m_output;
}

bool SimProcess::WaitForOutput(const std::string_view needle,
                               const std::chrono::milliseconds timeout) {
    return WaitForCount(needle, 1, timeout);
}

bool SimProcess::WaitForCount(const std::string_view needle, const std::size_t count,
                              const std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        Drain(0);
        // The count covers all output since the start, so a count of 2 means two occurrences in
        // total, not two new ones.
        if (CountOf(m_output, needle) >= count) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // Waiting stops at the deadline, or once the pipe has ended and nothing more can arrive.
        if (left.count() <= 0 || m_outputFd < 0) {
            return false;
        }
        // Each wait is at most 50 ms before the count is checked again; with 120 ms left it waits
        // 50.
        Drain(static_cast<int>(std::min<long long>(left.count(), 50)));
    }
}

std::vector<std::string> SimProcess::LinesStartingWith(const std::string_view prefix) {
    Drain(0);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = m_output.find('\n'); end != std::string::npos;
         start = end + 1, end = m_output.find('\n', start)) {
        // Only lines ending in '\n' are looked at, so a last line still being printed is left out.
        const std::string_view line(m_output.data() + start, end - start);
        if (line.starts_with(prefix)) {
            lines.emplace_back(line);
        }
    }
    return lines;
}

int SimProcess::Stop(const int signal) {
    if (m_pid > 0) {
        ::kill(m_pid, signal);
        m_status = WaitForChild(m_pid);
        m_pid = -1;
        // What it printed on the way out.
        while (m_outputFd >= 0) {
            Drain(1000);
        }
    }
    return m_status;
}

SimExit SimProcess::RunToExit(const std::vector<std::string>& args,
                              const std::chrono::milliseconds timeout) {
    const Child child = Spawn(args, true);
    ::fcntl(child.errorFd, F_SETFL, ::fcntl(child.errorFd, F_GETFL) | O_NONBLOCK);
    SimExit result;
    bool outputOpen = true;
    bool errorsOpen = true;
    const auto end = Clock::now() + timeout;
    while ((outputOpen || errorsOpen) && Clock::now() < end) {
        pollfd watched[2] = {{outputOpen ? child.outputFd : -1, POLLIN, 0},
                             {errorsOpen ? child.errorFd : -1, POLLIN, 0}};
        ::poll(watched, 2, 50);
        outputOpen = outputOpen && ReadAvailable(child.outputFd, result.output);
        errorsOpen = errorsOpen && ReadAvailable(child.errorFd, result.errors);
    }
    // A pipe still open at the deadline means the run overran. SIGKILL ends it so WaitForChild
    // does not block.
    if (outputOpen || errorsOpen) {
        ::kill(child.pid, SIGKILL);
    }
    result.status = WaitForChild(child.pid);
    ::close(child.outputFd);
    ::close(child.errorFd);
    return result;
}

} // namespace ledsign::test_support
