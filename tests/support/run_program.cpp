#include "support/run_program.h"

#include "support/child.h"
#include "support/read_available.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace ledsign::test_support {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

StartedProgram::StartedProgram(const std::filesystem::path& program,
                               const std::vector<std::string>& args, const ProgramSetup& setup) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    if (!setup.outputTo && ::pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe for " + program.string());
    }
    if (setup.errorsTo == ErrorsTo::Terminal) {
        // errors[0] is the master, errors[1] the terminal the program writes to.
        winsize size{};
        size.ws_row = 24;
        size.ws_col = setup.terminalColumns;
        if (::openpty(&errors[0], &errors[1], nullptr, nullptr,
                      setup.terminalColumns != 0 ? &size : nullptr) != 0) {
            throw std::runtime_error("cannot make a terminal for " + program.string());
        }
        ::fcntl(errors[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(errors[1], F_SETFD, FD_CLOEXEC);
    } else if ((setup.errorsTo == ErrorsTo::Pipe || setup.errorsTo == ErrorsTo::Gone) &&
               ::pipe2(errors, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe for " + program.string());
    }
    // A reader that has gone before the program starts: its first write meets a broken pipe.
    const auto readerGone = [](int(&ends)[2]) {
        ::close(ends[0]);
        ends[0] = -1;
    };
    if (setup.outputReaderGone && output[0] >= 0) {
        readerGone(output);
    }
    if (setup.errorsTo == ErrorsTo::Gone) {
        readerGone(errors);
    }
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0) {
        throw std::runtime_error("cannot start " + program.string());
    }
    if (m_pid == 0) {
        // The child dies with us, so a crashed test leaves nothing running.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        if (setup.outputTo) {
            const int file = ::open(setup.outputTo->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(file, STDOUT_FILENO);
        } else {
            ::dup2(output[1], STDOUT_FILENO);
        }
        if (setup.errorsTo == ErrorsTo::Closed) {
            ::close(STDERR_FILENO);
        } else {
            ::dup2(errors[1], STDERR_FILENO);
        }
        if (setup.errorsTo == ErrorsTo::Terminal) {
            ::setenv("TERM", "xterm", 1);
        }
        for (const std::string& name : setup.unsetEnvironment) {
            ::unsetenv(name.c_str());
        }
        for (const auto& [name, value] : setup.environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    for (int* ends : {output, errors}) {
        if (ends[1] >= 0) {
            ::close(ends[1]);
        }
        if (ends[0] >= 0) {
            ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        }
    }
    m_outputFd = output[0];
    m_errorsFd = errors[0];
}

StartedProgram::~StartedProgram() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    for (const int fd : {m_outputFd, m_errorsFd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Reads what is there, waiting up to `timeoutMs` for something; false once both are closed.
bool StartedProgram::ReadSome(const int timeoutMs) {
    if (m_outputFd < 0 && m_errorsFd < 0) {
        return false;
    }
    pollfd watched[2] = {{m_outputFd, POLLIN, 0}, {m_errorsFd, POLLIN, 0}};
    ::poll(watched, 2, timeoutMs);
    if (m_outputFd >= 0 && !ReadAvailable(m_outputFd, m_run.output)) {
        ::close(m_outputFd);
        m_outputFd = -1;
    }
    if (m_errorsFd >= 0 && !ReadAvailable(m_errorsFd, m_run.errors)) {
        ::close(m_errorsFd);
        m_errorsFd = -1;
    }
    return true;
}

bool StartedProgram::WaitFor(const std::string& text, const std::string_view needle,
                             const std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (text.find(needle) == std::string::npos && Clock::now() < end && ReadSome(20)) {
    }
    return text.find(needle) != std::string::npos;
}

bool StartedProgram::WaitForErrors(const std::string_view needle,
                                   const std::chrono::milliseconds timeout) {
    return WaitFor(m_run.errors, needle, timeout);
}

bool StartedProgram::WaitForOutput(const std::string_view needle,
                                   const std::chrono::milliseconds timeout) {
    return WaitFor(m_run.output, needle, timeout);
}

void StartedProgram::Signal(const int signal) const {
    ::kill(m_pid, signal);
}

void StartedProgram::SetTerminalColumns(const std::uint16_t columns) const {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ::ioctl(m_errorsFd, TIOCSWINSZ, &size);
    // The terminal is not the program's controlling one, so the kernel tells nobody.
    ::kill(m_pid, SIGWINCH);
}

ProgramRun StartedProgram::Finish(const std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    int waitStatus = 0;
    bool ended = false;
    while (!ended && Clock::now() < end) {
        // Once there is nothing left to read, the end is looked for.
        if (!ReadSome(50)) {
            ended = ::waitpid(m_pid, &waitStatus, WNOHANG) == m_pid;
            ::usleep(10'000);
        }
    }
    if (!ended) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, &waitStatus, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
    m_run.status = ExitStatusOf(waitStatus);
    return m_run;
}

ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::chrono::milliseconds timeout, const ErrorsTo errorsTo) {
    return StartedProgram(program, args, {.errorsTo = errorsTo}).Finish(timeout);
}

} // namespace ledsign::test_support