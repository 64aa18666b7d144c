#include "exclusive_use_linux.h"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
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
    if (m_watch < 0 ||
        ::inotify_add_watch(m_watch, path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        return "cannot watch " + path + " for its users: " + std::strerror(errno);
    }
    return std::nullopt;
}

void ExclusiveUseReturner::Handle() {
    // The events only say that someone closed the terminal; who is left is looked up afresh,
    // so events that the system merged lose nothing.
    alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
    bool closed = false;
    for (;;) {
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