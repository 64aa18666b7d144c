/*
 * Runs a test program as a child process and collects its exit status. StartChild forks, ties the
 * child's life to the parent, redirects its output and execs the program. WaitForChild then polls
 * for the child's end, kills it after 10 seconds and turns the wait status into a shell-style
 * number with ExitStatusOf.
 */
#include "support/child.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace ledsign::test_support {

pid_t StartChild(const std::vector<std::string>& args, const int outputFd, const int errorFd) {
    // execv needs non-const char pointers, so the arguments are copied into strings this function
    // owns, and argv points into those copies.
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    // The parent's pid is taken before fork so the child can tell whether the parent was already
    // gone when the death signal was set up.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("cannot start " + args.at(0));
    }
    // In the child only plain system calls and _exit run, so the parent's destructors, exit
    // handlers and stdio buffers are not run or flushed a second time.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl, the child has already been re-parented and would never
        // get SIGTERM, so it exits with 127 instead.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        if (outputFd >= 0) {
            ::dup2(outputFd, STDOUT_FILENO);
        }
        if (errorFd >= 0) {
            ::dup2(errorFd, STDERR_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int WaitForChild(const pid_t pid) {
    using Clock = std::chrono::steady_clock;
    // A steady clock keeps the 10-second deadline unaffected by changes to the wall clock.
    const auto end = Clock::now() + std::chrono::seconds(10);
    int waitStatus = 0;
    for (;;) {
        // Polls without blocking so the deadline can be checked; EINTR means try again, while any
        // other error ends the wait.
        const pid_t done = ::waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        // After the deadline the child is killed and reaped with a blocking wait, so its status
        // reads 128 + 9 = 137.
        if (Clock::now() >= end) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        ::usleep(5000);
    }
    return ExitStatusOf(waitStatus);
}

// A normal exit gives its status, and death by signal gives 128 plus the signal (SIGTERM, 15,
// gives 143). Anything else, such as a stopped process, gives -1.
int ExitStatusOf(const int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : -1;
}

} // namespace ledsign::test_support
