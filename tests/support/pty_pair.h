#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace ledsign::test_support {

using namespace std::chrono_literals;

// Reads up to `count` bytes from `fd`, waiting at most `timeout` in all; gives what came.
inline std::vector<std::uint8_t> ReadFor(const int fd, const std::size_t count,
                                         const std::chrono::milliseconds timeout = 5s) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::uint8_t> bytes;
    const auto end = Clock::now() + timeout;
    while (bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd watched{fd, POLLIN, 0};
        if (left.count() < 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        std::uint8_t buffer[512];
        const std::size_t wanted = std::min(sizeof buffer, count - bytes.size());
        const ssize_t got = ::read(fd, buffer, wanted);
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

// Reads whatever arrives on `fd` until it has been quiet for `quiet`.
inline std::vector<std::uint8_t> ReadUntilQuiet(const int fd,
                                                const std::chrono::milliseconds quiet = 200ms) {
    std::vector<std::uint8_t> bytes;
    for (;;) {
        const std::vector<std::uint8_t> more = ReadFor(fd, 4096, quiet);
        if (more.empty()) {
            return bytes;
        }
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
}

// Writes all of `bytes` to `fd` (which may be non-blocking); false on an error.
inline bool WriteAll(const int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno != EAGAIN && errno != EINTR) {
                return false;
            }
            pollfd watched{fd, POLLOUT, 0};
            ::poll(&watched, 1, 100);
            continue;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

// A pseudo-terminal pair standing in for a serial line: whatever the program under test
// opens the slave as, the test talks to it on the master. Both ends stay open until the pair
// goes (or the master is closed on purpose), so the slave can be closed and reopened freely.
class PtyPair final {
public:
    enum class Mode {
        Raw,    // as the simulator leaves it: 8-bit clean, no echo
        Cooked, // as the kernel makes it: echo, CR/LF translation, XON/XOFF
    };

    explicit PtyPair(const Mode mode = Mode::Raw) {
        char name[128] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        m_slavePath = name;
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        if (mode == Mode::Raw) {
            termios settings{};
            ::tcgetattr(m_slave, &settings);
            ::cfmakeraw(&settings);
            settings.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
            ::tcsetattr(m_slave, TCSANOW, &settings);
        }
    }
    ~PtyPair() {
        CloseMaster();
        if (m_slave >= 0) {
            ::close(m_slave);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int Master() const { return m_master; }
    // The pair's own descriptor of the slave: for reading settings, never for data.
    int Slave() const { return m_slave; }
    const std::filesystem::path& SlavePath() const { return m_slavePath; }

    bool WriteMaster(const std::span<const std::uint8_t> bytes) const {
        return WriteAll(m_master, bytes);
    }
    std::vector<std::uint8_t> ReadMaster(const std::size_t count,
                                         const std::chrono::milliseconds timeout = 5s) const {
        return ReadFor(m_master, count, timeout);
    }
    // Hangs the slave up, as pulling out a USB adapter would.
    void CloseMaster() {
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::filesystem::path m_slavePath;
};

} // namespace ledsign::test_support