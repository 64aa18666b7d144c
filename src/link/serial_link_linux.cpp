// The serial link's own part on POSIX systems: a terminal device.

#include "link/serial_link.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "link/uucp_lock_posix.h"

namespace ledsign::link {

namespace {

// Everything the line must not do to the bytes: the sign's frames carry 0x00, 0x0D, 0x11
// and 0x13 as ordinary data. cfmakeraw leaves IXOFF and IXANY alone, so they are named here.
constexpr tcflag_t kClearedInput = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                   IXON | IXOFF | IXANY | INPCK | IMAXBEL | IUCLC;
constexpr tcflag_t kClearedLocal = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
constexpr tcflag_t kLineMask = CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD;
constexpr tcflag_t kLineWanted = CS8 | CLOCAL | CREAD;

bool HasSignSettings(const termios& settings) {
    return cfgetispeed(&settings) == B9600 && cfgetospeed(&settings) == B9600 &&
           (settings.c_cflag & kLineMask) == kLineWanted &&
           (settings.c_iflag & kClearedInput) == 0 && (settings.c_oflag & OPOST) == 0 &&
           (settings.c_lflag & kClearedLocal) == 0 && settings.c_cc[VMIN] == 0 &&
           settings.c_cc[VTIME] == 0;
}

// The name of group `gid`, or its number when it has none.
std::string GroupName(const gid_t gid) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(1024);
    int error = 0;
    while ((error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    return error == 0 && found != nullptr ? std::string(found->gr_name) : std::to_string(gid);
}

// A read or write that failed for a moment only: nothing to take in, no room, a signal.
bool IsPassing(const int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Where a symbolic link at `device` leads, for the operator: the device itself when it
// resolves, otherwise what the link names.
std::filesystem::path TargetOf(const std::filesystem::path& device) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(device, error))) {
        return {};
    }
    std::filesystem::path target = std::filesystem::canonical(device, error);
    if (error) {
        target = std::filesystem::read_symlink(device, error);
    }
    return target;
}

// Whether the character device `device` is a terminal this program runs in: its controlling
// terminal (also by the name /dev/tty) or a terminal that is one of its standard streams.
// Opened as the sign's line it would be left raw at 9600 baud, its keys taken by the echo
// check; gives which it is, for the message.
std::optional<std::string> OwnTerminal(const struct stat& device) {
    constexpr unsigned kControllingTerminalMajor = 5; // /dev/tty, whatever terminal that is
    if (major(device.st_rdev) == kControllingTerminalMajor && minor(device.st_rdev) == 0) {
        return "its controlling terminal";
    }
    // /dev/tty is a name of its own: the driver tells which terminal is behind it.
    const int controlling = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (controlling >= 0) {
        unsigned int behind = 0;
        const bool same = ::ioctl(controlling, TIOCGDEV, &behind) == 0 && behind == device.st_rdev;
        ::close(controlling);
        if (same) {
            return "its controlling terminal";
        }
    }
    struct stat own {};
    constexpr const char* kStreams[] = {"its standard input", "its standard output",
                                        "its standard error"};
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (::isatty(stream) == 1 && ::fstat(stream, &own) == 0 && S_ISCHR(own.st_mode) &&
            own.st_rdev == device.st_rdev) {
            return kStreams[stream];
        }
    }
    return std::nullopt;
}

// An open terminal with the sign's settings, held for exclusive use until it is destroyed.
class TerminalLine final : public Link {
public:
    static std::unique_ptr<Link> Open(PortError& error, const std::filesystem::path& lockFolder);
    TerminalLine() = default;
    ~TerminalLine() override;
    TerminalLine(const TerminalLine&) = delete;
    TerminalLine& operator=(const TerminalLine&) = delete;

    bool IsOpen() const override { return true; }
    // One opening for its whole life; the serial link counts the ports it opens.
    std::uint32_t Openings() const override { return 1; }
    void WriteByte(std::uint8_t byte) override;
    std::uint32_t InputCount() override;
    std::size_t ReadInput(std::span<std::uint8_t> buffer) override;
    void PurgeInput() override;
    bool AwaitInput(std::chrono::milliseconds timeout) override;
    // Nothing to watch once the terminal has failed: a hung-up descriptor is readable for
    // ever without a byte.
    InputWatch WatchForInput() const override {
        return m_failure ? InputWatch{} : InputWatch{.descriptor = m_fd, .toSend = false};
    }
    std::optional<PortError> LineError() const override;

private:
    bool Configure();
    void AskForLowLatency();
    // A read or write failed with `error` (never EAGAIN or EINTR), or the terminal hung up:
    // the device is gone or broken, and nothing more goes out. The first reason stays.
    void Fail(int error);
    void Fail(std::string words);

    int m_fd = -1;
    // The terminal's settings before this link changed them, given back when it closes (as
    // terminal programs do): the next user of the device finds it as it was.
    std::optional<termios> m_savedSettings;
    // Whether this link set the terminal's exclusive flag: the flag belongs to the terminal,
    // so a link that did not set it must never clear it.
    bool m_exclusive = false;
    // Whether this link switched the driver to low latency, which it then switches back.
    bool m_lowLatency = false;
    UucpLock m_lock;
    // Why the terminal failed since it opened, in the system's words.
    std::optional<std::string> m_failure;
};

std::unique_ptr<Link> TerminalLine::Open(PortError& error,
                                         const std::filesystem::path& lockFolder) {
    using Reason = PortError::Reason;
    const auto fail = [&error](const Reason reason) {
        error.reason = reason;
        return nullptr;
    };

    error.target = TargetOf(error.device);
    // Only character devices are opened at all: opening anything else read-write may already
    // have effects (a FIFO, a tape), and nothing may ever be written to a non-terminal.
    struct stat status {};
    if (::stat(error.device.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return fail(Reason::NoSuchDevice);
        }
        if (errno == ELOOP) {
            return fail(Reason::LinkLoop);
        }
        error.detail = std::system_category().message(errno);
        return fail(Reason::OpenFailed);
    }
    if (!S_ISCHR(status.st_mode)) {
        return fail(Reason::NotATerminal);
    }
    if (std::optional<std::string> which = OwnTerminal(status)) {
        error.detail = std::move(*which);
        return fail(Reason::OwnTerminal);
    }
    // Closes whatever it holds when the opening fails half-way.
    auto line = std::make_unique<TerminalLine>();
    // Other serial programs learn from the lock file that the port is taken; it comes before
    // the device is opened, so neither side ever touches a port the other holds.
    if (!line->m_lock.Take(lockFolder, error.device)) {
        const LockHolder& holder = line->m_lock.Holder();
        error.lockFile = holder.file;
        if (holder.state == LockHolder::State::Live) {
            error.owner = holder.pid;
            error.program = holder.program;
            return fail(Reason::HeldByProcess);
        }
        return fail(Reason::HeldByAnotherProgram);
    }
    const int fd = ::open(error.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return fail(Reason::NoSuchDevice);
        case EACCES:
        case EPERM:
            error.group = GroupName(status.st_gid);
            return fail(Reason::PermissionDenied);
        case EBUSY: // another program set the terminal's exclusive flag
            return fail(Reason::HeldByAnotherProgram);
        default:
            error.detail = std::system_category().message(errno);
            return fail(Reason::OpenFailed);
        }
    }
    line->m_fd = fd;
    if (::isatty(fd) == 0) {
        return fail(Reason::NotATerminal);
    }
    // TIOCEXCL keeps other programs from opening the terminal at all, but root passes it; the
    // flock holds against root and against another copy of this program as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return fail(Reason::HeldByAnotherProgram);
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        return fail(Reason::SettingsRefused);
    }
    line->m_exclusive = true;
    if (!line->Configure()) {
        return fail(Reason::SettingsRefused);
    }
    // The sign needs neither handshake line; a device without modem lines (a pseudo-terminal)
    // refuses the request, which is fine.
    int modemLines = TIOCM_DTR | TIOCM_RTS;
    static_cast<void>(::ioctl(fd, TIOCMBIC, &modemLines));
    line->AskForLowLatency();
    return line;
}

bool TerminalLine::Configure() {
    termios settings{};
    if (::tcgetattr(m_fd, &settings) != 0) {
        return false;
    }
    m_savedSettings = settings;
    ::cfmakeraw(&settings);
    settings.c_iflag &= ~kClearedInput;
    settings.c_cflag &= ~kLineMask;
    settings.c_cflag |= kLineWanted;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, B9600) != 0 || ::cfsetospeed(&settings, B9600) != 0) {
        return false;
    }
    // tcsetattr succeeds when any part of the change took, so the result is read back.
    if (::tcsetattr(m_fd, TCSANOW, &settings) != 0) {
        return false;
    }
    termios applied{};
    return ::tcgetattr(m_fd, &applied) == 0 && HasSignSettings(applied);
}

// A USB adapter holds received bytes back for its latency timer (up to 16 ms) unless its
// driver is asked for low latency, and every echo would wait that long. A driver without the
// setting (a pseudo-terminal) refuses, which is fine.
void TerminalLine::AskForLowLatency() {
    serial_struct serial{};
    if (::ioctl(m_fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0) {
        return;
    }
    serial.flags |= ASYNC_LOW_LATENCY;
    m_lowLatency = ::ioctl(m_fd, TIOCSSERIAL, &serial) == 0;
}

TerminalLine::~TerminalLine() {
    if (m_fd >= 0) {
        // The driver's setting outlives the descriptor: the next program gets it as it was.
        serial_struct serial{};
        if (m_lowLatency && ::ioctl(m_fd, TIOCGSERIAL, &serial) == 0) {
            serial.flags &= ~ASYNC_LOW_LATENCY;
            static_cast<void>(::ioctl(m_fd, TIOCSSERIAL, &serial));
        }
        // Once what was written has gone out: a new speed would garble a byte still on the
        // way. Without flow control the output always drains.
        while (m_savedSettings && ::tcsetattr(m_fd, TCSADRAIN, &*m_savedSettings) != 0 &&
               errno == EINTR) {
        }
        // The exclusive flag belongs to the terminal, not to this descriptor: left set, it
        // would outlive the close while anyone else (a simulator) keeps the terminal open.
        // Cleared only when this link set it: a link refused by another's flock would
        // otherwise release the holder's flag.
        if (m_exclusive) {
            static_cast<void>(::ioctl(m_fd, TIOCNXCL));
        }
        static_cast<void>(::flock(m_fd, LOCK_UN));
        static_cast<void>(::close(m_fd));
    }
    m_lock.Release();
}

void TerminalLine::Fail(const int error) {
    Fail(std::system_category().message(error));
}

void TerminalLine::Fail(std::string words) {
    if (!m_failure) {
        m_failure = std::move(words);
    }
}

std::optional<PortError> TerminalLine::LineError() const {
    if (!m_failure) {
        return std::nullopt;
    }
    PortError error;
    error.reason = PortError::Reason::DeviceFailed;
    error.detail = *m_failure;
    return error;
}

void TerminalLine::WriteByte(const std::uint8_t byte) {
    if (m_failure) {
        return;
    }
    // One try only: a full line loses the byte, and the missing echo tells. A write the
    // device refuses (EIO once it is unplugged or hung up) says the line is gone.
    if (::write(m_fd, &byte, 1) < 0 && !IsPassing(errno)) {
        Fail(errno);
    }
}

std::uint32_t TerminalLine::InputCount() {
    // Input that came before a failure is still read.
    int waiting = 0;
    if (::ioctl(m_fd, FIONREAD, &waiting) != 0) {
        // A hung-up terminal refuses every request with EIO.
        if (errno == EIO) {
            Fail(errno);
        }
        return 0;
    }
    return waiting < 0 ? 0 : static_cast<std::uint32_t>(waiting);
}

std::size_t TerminalLine::ReadInput(const std::span<std::uint8_t> buffer) {
    if (buffer.empty()) {
        return 0;
    }
    // The terminal never blocks (O_NONBLOCK, VMIN 0): without input the read gives nothing.
    const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
    if (got > 0) {
        return static_cast<std::size_t>(got);
    }
    if (got < 0 && !IsPassing(errno)) {
        Fail(errno); // EIO: a pseudo-terminal whose other side has closed
    } else if (got == 0) {
        // A hung-up terminal reads as empty, as a quiet one does; only a request tells them
        // apart (InputCount fails on the hung-up one).
        static_cast<void>(InputCount());
    }
    return 0;
}

void TerminalLine::PurgeInput() {
    static_cast<void>(::tcflush(m_fd, TCIFLUSH));
}

bool TerminalLine::AwaitInput(const std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + timeout;
    for (;;) {
        // Input already waiting makes the poll return at once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        pollfd watched{m_fd, POLLIN, 0};
        const int ready =
            ::poll(&watched, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready > 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
            InputCount() == 0) {
            Fail("hung up");
        }
        // A poll that failed, or a descriptor readable without bytes (a hung-up line): it
        // would wake at once forever, so the rest of the time is slept instead.
        if (ready != 0 && InputCount() > 0) {
            return true;
        }
        if (ready != 0) {
            std::this_thread::sleep_until(end);
            return InputCount() > 0;
        }
        if (left.count() <= 0) {
            return false;
        }
    }
}

} // namespace

std::unique_ptr<Link> OpenSerialDevice(PortError& error, const std::filesystem::path& lockFolder) {
    return TerminalLine::Open(error, lockFolder);
}

} // namespace ledsign::link