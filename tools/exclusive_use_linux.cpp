#include "exclusive_use_linux.h"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace ledsign::tools {

namespace {

bool IsNumber(const std::string_view name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

ExclusiveUseReturner::~ExclusiveUseReturner() {
    if (m_watch >= 0) {
        ::close(m_watch);
    }
}

std::optional<std::string> ExclusiveUseReturner::Watch(const std::string& path,
                                                       const int terminal) {
    m_path = path;
    m_terminal = terminal;
    m_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_watch < 0) {
        // EMFILE: this user's inotify instances are all taken (each simulator holds one).
        if (errno == EMFILE) {
            return LookInstead("max_user_instances");
        }
        return "cannot watch " + path + " for its users: " + std::strerror(errno);
    }
    if (::inotify_add_watch(m_watch, path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        const int error = errno;
        ::close(m_watch);
        m_watch = -1;
        if (error == ENOSPC) {
            return LookInstead("max_user_watches");
        }
        return "cannot watch " + path + " for its users: " + std::strerror(error);
    }
    return std::nullopt;
}

std::string ExclusiveUseReturner::LookInstead(const char* const setting) {
    m_looking = true;
    m_nextLook = Clock::now() + kLookInterval;
    std::string limit = std::string("fs.inotify.") + setting;
    std::ifstream in(std::string("/proc/sys/fs/inotify/") + setting);
    if (std::string value; in >> value) {
        limit += " = " + value;
    }
    return "cannot watch " + m_path + " for its users: this user has reached the system's limit " +
           limit + "; looking at the terminal every second instead";
}

std::optional<ExclusiveUseReturner::Clock::time_point> ExclusiveUseReturner::NextLook() const {
    if (!m_looking) {
        return std::nullopt;
    }
    return m_nextLook;
}

void ExclusiveUseReturner::Handle() {
    // The events only say that someone closed the terminal; who is left is looked up afresh,
    // so events that the system merged lose nothing. A look stands for any close since the
    // last one.
    bool closed = m_looking;
    if (m_looking) {
        m_nextLook = Clock::now() + kLookInterval;
    }
    alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
    while (m_watch >= 0) {
        const ssize_t got = ::read(m_watch, events, sizeof events);
        if (got > 0) {
            closed = true;
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    int exclusive = 0;
    if (!closed || ::ioctl(m_terminal, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) {
        return;
    }
    if (!OthersHoldTheTerminal()) {
        static_cast<void>(::ioctl(m_terminal, TIOCNXCL));
    }
}

bool ExclusiveUseReturner::OthersHoldTheTerminal() const {
    // Every process whose descriptors this user may see: all of them for root, this user's
    // own otherwise. A holder of another user stays unseen and loses its flag; the lock file
    // and the lock on the terminal that serial programs also take still keep the port its own.
    namespace fs = std::filesystem;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (fs::directory_iterator process("/proc", error), end; !error && process != end;
         process.increment(error)) {
        const std::string pid = process->path().filename().string();
        if (!IsNumber(pid) || pid == self) {
            continue;
        }
        // A process that is not ours to look at, or that has just ended, holds nothing here.
        std::error_code unseen;
        for (fs::directory_iterator fd(process->path() / "fd", unseen); !unseen && fd != end;
             fd.increment(unseen)) {
            std::error_code gone;
            if (fs::read_symlink(fd->path(), gone) == m_path) {
                return true;
            }
        }
    }
    return false;
}

} // namespace ledsign::tools