#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace ledsign::test_support {

// A virtual X server of the test's own on a display number it picks itself (-displayfd), so
// tests running at the same time never share or fight over one.
class XServer final {
public:
    XServer() {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe for the X server");
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::fcntl(pipeFds[1], F_SETFD, 0); // the server writes its display number here
            // The server goes with the test, however the test ends, and keeps none of its
            // outputs open (CTest waits for those to close).
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            const std::string fd = std::to_string(pipeFds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                     "-dpi", "96", "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        std::string number;
        pollfd watched{pipeFds[0], POLLIN, 0};
        char digit = 0;
        while (::poll(&watched, 1, 30'000) > 0 && ::read(pipeFds[0], &digit, 1) == 1 &&
               digit != '\n') {
            number.push_back(digit);
        }
        ::close(pipeFds[0]);
        if (m_pid < 0 || number.empty()) {
            Stop();
            throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
        }
        m_display = ":" + number;
    }
    ~XServer() { Stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& Display() const { return m_display; }

private:
    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace ledsign::test_support