#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ledsign::link_test {

using namespace std::chrono_literals;

// A second process for the lock tests: another program holding a port, or this one as
// another user. The child runs `body` and ends with its result (through _exit, so nothing
// of the test's own clean-up runs twice); it dies with the test, and is killed when the
// object goes.
class ChildProcess final {
public:
    // What the child has to talk to the test with.
    class Channel {
    public:
        // One line of text to the test (ChildProcess::ReadLine).
        void Send(const std::string_view line) const {
            const std::string text = std::string(line) + "\n";
            [[maybe_unused]] const ssize_t put = ::write(m_toParent, text.data(), text.size());
        }
        // Blocks until the test calls Release (or ends).
        void AwaitRelease() const {
            char byte = 0;
            while (::read(m_fromParent, &byte, 1) < 0 && errno == EINTR) {
            }
        }

    private:
        friend class ChildProcess;
        int m_toParent = -1;
        int m_fromParent = -1;
    };

    explicit ChildProcess(const std::function<int(const Channel&)>& body) {
        int up[2] = {-1, -1};
        int down[2] = {-1, -1};
        if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) {
            throw std::runtime_error("cannot make a pipe for the child");
        }
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid < 0) {
            throw std::runtime_error("cannot fork");
        }
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            ::close(up[0]);
            ::close(down[1]);
            Channel channel;
            channel.m_toParent = up[1];
            channel.m_fromParent = down[0];
            ::_exit(body(channel));
        }
        ::close(up[1]);
        ::close(down[0]);
        m_fromChild = up[0];
        m_toChild = down[1];
    }
    ~ChildProcess() {
        Kill();
        ::close(m_fromChild);
        Release();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }

    // The child's next line, without its newline; empty when none came within `timeout`.
    std::string ReadLine(const std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto at = m_pending.find('\n'); at != std::string::npos) {
                std::string line = m_pending.substr(0, at);
                m_pending.erase(0, at + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd watched{m_fromChild, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
                return {};
            }
            char buffer[256];
            const ssize_t got = ::read(m_fromChild, buffer, sizeof buffer);
            if (got <= 0) {
                return {};
            }
            m_pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Lets a child waiting in AwaitRelease go on.
    void Release() {
        if (m_toChild >= 0) {
            ::close(m_toChild);
            m_toChild = -1;
        }
    }

    // Waits for the child's end: its exit status, or 128 + the signal that ended it.
    int Wait() {
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return m_status;
    }

    // Ends the child at once, as a crash would, and waits for it.
    int Kill(const int signal = SIGKILL) {
        if (m_pid > 0) {
            ::kill(m_pid, signal);
        }
        return Wait();
    }

private:
    pid_t m_pid = -1;
    int m_fromChild = -1;
    int m_toChild = -1;
    int m_status = -1;
    std::string m_pending;
};

// Runs `body` as the unprivileged user "nobody" when the tests run as root (root passes
// every permission check); gives its result. Without root it runs `body` here.
inline int AsUnprivilegedUser(const std::function<int()>& body) {
    if (::geteuid() != 0) {
        return body();
    }
    ChildProcess child([&body](const ChildProcess::Channel&) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            return 126;
        }
        return body();
    });
    return child.Wait();
}

} // namespace ledsign::link_test