#include "link_claim_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ledsign::tools {

namespace {

// Each attempt fails only when another simulator starts or ends at the same moment.
constexpr int kAttempts = 10;

std::string ErrnoText() {
    return std::strerror(errno);
}

bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// A write lock over the whole file, as fcntl takes it: the kernel names its holder.
struct flock WholeFile() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return lock;
}

} // namespace

LinkClaim::~LinkClaim() {
    Release();
}

std::filesystem::path LinkClaim::MarkFor(const std::filesystem::path& link) {
    return link.parent_path() / ("." + link.filename().string() + ".ledsign-sim");
}

std::optional<std::string> LinkClaim::Take(const std::filesystem::path& link) {
    Release();
    const std::filesystem::path file = MarkFor(link);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        const bool writable = fd >= 0;
        if (!writable && (errno == EACCES || errno == EPERM)) {
            // Another user's mark: still good for asking who holds it.
            fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        }
        if (fd < 0) {
            return "cannot mark " + link.string() + " as this simulator's (" + file.string() +
                   "): " + ErrnoText();
        }
        struct flock lock = WholeFile();
        const bool locked = writable && ::fcntl(fd, F_SETLK, &lock) == 0;
        if (writable && !locked && errno != EAGAIN && errno != EACCES) {
            const std::string problem = "cannot lock " + file.string() + ": " + ErrnoText();
            ::close(fd);
            return problem;
        }
        if (locked) {
            // The file may have been removed by the simulator that held it just before.
            struct stat opened {};
            struct stat named {};
            if (::fstat(fd, &opened) == 0 && ::lstat(file.c_str(), &named) == 0 &&
                SameFile(opened, named)) {
                m_fd = fd;
                m_file = file;
                return std::nullopt;
            }
            ::close(fd);
            continue;
        }
        lock = WholeFile();
        const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
        ::close(fd);
        if (asked && lock.l_type != F_UNLCK) {
            return link.string() + " is the link of another simulator, which is running (process " +
                   std::to_string(lock.l_pid) + "); leaving it alone";
        }
        if (!writable) {
            // A stale mark that this user may not write: it guards nothing, so it goes.
            ::unlink(file.c_str());
        }
    }
    return "cannot mark " + link.string() + " as this simulator's (" + file.string() +
           "): it keeps changing hands";
}

void LinkClaim::Release() {
    if (m_fd < 0) {
        return;
    }
    // Removed while still locked, and only if it is still ours: whoever opened it meanwhile
    // finds it gone once the lock is free, and makes a new one.
    struct stat opened {};
    struct stat named {};
    if (::fstat(m_fd, &opened) == 0 && ::lstat(m_file.c_str(), &named) == 0 &&
        SameFile(opened, named)) {
        ::unlink(m_file.c_str());
    }
    ::close(m_fd);
    m_fd = -1;
    m_file.clear();
}

} // namespace ledsign::tools