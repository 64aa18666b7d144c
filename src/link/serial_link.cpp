#include "link/serial_link.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

#include "link/port_naming.h"

namespace signlink {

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

} // namespace

SerialLink::SerialLink(std::filesystem::path deviceFolder, ErrorReporter reportError)
    : m_deviceFolder(std::move(deviceFolder)), m_reportError(std::move(reportError)) {}

SerialLink::~SerialLink() {
    ClosePort();
}

void SerialLink::OpenPort(const int port) {
    // The old port goes first, so a failed switch leaves no port at all.
    ClosePort();

    const auto fail = [this] {
        if (m_reportError) {
            m_reportError(kPortErrorText, kPortErrorCaption);
        }
    };

    const std::filesystem::path device = DevicePathForPort(port, m_deviceFolder);
    if (device.empty()) {
        fail();
        return;
    }
    // Only character devices are opened at all: opening anything else read-write may already
    // have effects (a FIFO, a tape), and nothing may ever be written to a non-terminal.
    struct stat status {};
    if (::stat(device.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) {
        fail();
        return;
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail();
        return;
    }
    m_fd = fd;
    // TIOCEXCL keeps other programs from opening the terminal at all, but root passes it; the
    // flock holds against root and against another copy of this program as well.
    if (::isatty(m_fd) == 0 || ::flock(m_fd, LOCK_EX | LOCK_NB) != 0 ||
        ::ioctl(m_fd, TIOCEXCL) != 0 || !Configure()) {
        ClosePort();
        fail();
        return;
    }
    // The sign needs neither handshake line; a device without modem lines (a pseudo-terminal)
    // refuses the request, which is fine.
    int modemLines = TIOCM_DTR | TIOCM_RTS;
    static_cast<void>(::ioctl(m_fd, TIOCMBIC, &modemLines));
}

bool SerialLink::Configure() {
    termios settings{};
    if (::tcgetattr(m_fd, &settings) != 0) {
        return false;
    }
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

void SerialLink::ClosePort() {
    if (m_fd < 0) {
        return;
    }
    // The exclusive flag belongs to the terminal, not to this descriptor: left set, it would
    // outlive the close while anyone else (a simulator) keeps the terminal open.
    static_cast<void>(::ioctl(m_fd, TIOCNXCL));
    static_cast<void>(::flock(m_fd, LOCK_UN));
    static_cast<void>(::close(m_fd));
    m_fd = -1;
}

bool SerialLink::IsOpen() const {
    return m_fd >= 0;
}

void SerialLink::WriteByte(const std::uint8_t byte) {
    if (m_fd < 0) {
        return;
    }
    // One try only: a full or hung-up line loses the byte, and the missing echo tells.
    const ssize_t written = ::write(m_fd, &byte, 1);
    static_cast<void>(written);
}

std::uint32_t SerialLink::InputCount() {
    if (m_fd < 0) {
        return 0;
    }
    int waiting = 0;
    if (::ioctl(m_fd, FIONREAD, &waiting) != 0 || waiting < 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(waiting);
}

std::size_t SerialLink::ReadInput(const std::span<std::uint8_t> buffer) {
    if (m_fd < 0 || buffer.empty() || InputCount() == 0) {
        return 0;
    }
    const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void SerialLink::PurgeInput() {
    if (m_fd >= 0) {
        static_cast<void>(::tcflush(m_fd, TCIFLUSH));
    }
}

} // namespace signlink
