#include "support/run_program.h"
#include "support/read_available.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::chrono::milliseconds timeout, const ErrorsTo errorsTo) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    if (::pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe for " + program.string());
    }
    if (errorsTo == ErrorsTo::Terminal) {
        // errors[0] is the master, errors[1] the terminal the program writes to.
        if (::openpty(&errors[0], &errors[1], nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("cannot make a terminal for " + program.string());
        }
        ::fcntl(errors[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(errors[1], F_SETFD, FD_CLOEXEC);
    } else if (::pipe2(errors, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe for " + program.string());
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("cannot start " + program.string());
    }
    if (pid == 0) {
        // The child dies with us, so a crashed test leaves nothing running.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(errors[1], STDERR_FILENO);
        if (errorsTo == ErrorsTo::Terminal) {
            ::setenv("TERM", "xterm", 1);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(output[1]);
    ::close(errors[1]);
    for (const int fd : {output[0], errors[0]}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    ProgramRun run;
    bool outputOpen = true;
    bool errorsOpen = true;
    const auto end = Clock::now() + timeout;
    while ((outputOpen || errorsOpen) && Clock::now() < end) {
        pollfd watched[2] = {{outputOpen ? output[0] : -1, POLLIN, 0},
                             {errorsOpen ? errors[0] : -1, POLLIN, 0}};
        ::poll(watched, 2, 50);
        outputOpen = outputOpen && ReadAvailable(output[0], run.output);
        errorsOpen = errorsOpen && ReadAvailable(errors[0], run.errors);
    }
    if (outputOpen || errorsOpen) {
        ::kill(pid, SIGKILL);
    }
    int waitStatus = 0;
    while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(waitStatus)) {
        run.status = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        run.status = 128 + WTERMSIG(waitStatus);
    }
    ::close(output[0]);
    ::close(errors[0]);
    return run;
}

} // namespace testsupport
