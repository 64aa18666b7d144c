#include "pseudo_terminal_linux.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ledsign::tools {

namespace {

std::string ErrnoText() {
    return std::strerror(errno);
}

} // namespace

PseudoTerminal::~PseudoTerminal() {
    if (m_slave >= 0) {
        ::close(m_slave);
    }
    if (m_master >= 0) {
        ::close(m_master);
    }
}

std::optional<std::string> PseudoTerminal::Open() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        return "cannot make a pseudo-terminal: " + ErrnoText();
    }
    char name[128] = {};
    if (::ptsname_r(m_master, name, sizeof name) != 0) {
        return "cannot name the pseudo-terminal: " + ErrnoText();
    }
    m_slavePath = name;
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        return "cannot open " + m_slavePath + ": " + ErrnoText();
    }
    // Raw before anyone else can open it: the default line discipline would echo by itself
    // and fake the sign's echo, and would translate CR and swallow XON/XOFF.
    termios settings{};
    if (::tcgetattr(m_slave, &settings) != 0) {
        return "cannot read the terminal settings: " + ErrnoText();
    }
    ::cfmakeraw(&settings);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    if (::tcsetattr(m_slave, TCSANOW, &settings) != 0) {
        return "cannot make the terminal raw: " + ErrnoText();
    }
    const int flags = ::fcntl(m_master, F_GETFL);
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0) {
        return "cannot make the terminal non-blocking: " + ErrnoText();
    }
    return std::nullopt;
}

} // namespace ledsign::tools
