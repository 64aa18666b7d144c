// The history's file-system operations on POSIX: the one source file of the history library
// that calls the operating system directly.

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "history/file_system.h"

namespace ledsign::history::platform {

namespace {

// Closes a descriptor when it goes out of scope, unless it was released.
class FileDescriptor final {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now and tells whether the close succeeded, which for a written file is part of
    // knowing that its bytes arrived.
    bool Close() { return ::close(release()) == 0; }

private:
    int m_fd = -1;
};

// Reads to the end, but never keeps more than `limit` bytes.
ReadOutcome ReadAtMost(int fd, std::uintmax_t limit, std::string& bytes) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0) {
            return ReadOutcome::Read;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ReadOutcome::Unreadable;
        }
        if (bytes.size() + static_cast<std::uintmax_t>(count) > limit) {
            return ReadOutcome::TooLarge; // it grew since its size was checked
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// Asks for the folder's entry of a renamed file to reach the disk too. Not every file system
// can sync a folder; the file itself is complete either way, so a failure here is not reported.
void SyncFolder(const std::filesystem::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) {
        ::fsync(fd.get());
    }
}

} // namespace

ReadOutcome ReadRegularFile(const std::filesystem::path& path, std::uintmax_t limit,
                            std::string& bytes, const SymbolicLinks links) {
    bytes.clear();
    // Non-blocking so that a FIFO by that name cannot hang the start-up; it is refused below.
    // A link refused fails with ELOOP.
    const int noFollow = links == SymbolicLinks::Refuse ? O_NOFOLLOW : 0;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | noFollow));
    if (!fd.valid()) {
        return (errno == ENOENT || errno == ENOTDIR) ? ReadOutcome::Missing
                                                     : ReadOutcome::Unreadable;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ReadOutcome::Unreadable;
    }
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > limit) {
        return ReadOutcome::TooLarge;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    bytes.reserve(static_cast<std::size_t>(info.st_size)); // within the limit, checked above
    const ReadOutcome outcome = ReadAtMost(fd.get(), limit, bytes);
    if (outcome != ReadOutcome::Read) {
        bytes.clear();
    }
    return outcome;
}

bool ReplaceFileDurably(const std::filesystem::path& target,
                        const std::filesystem::path& temporaryPrefix, std::string_view bytes,
                        std::error_code* const error) {
    const auto failed = [error] {
        if (error != nullptr) {
            *error = std::error_code(errno, std::system_category());
        }
        return false;
    };
    // Created exclusively under a unique name, so it never meets a file that someone else owns.
    std::string name = temporaryPrefix.string() + "XXXXXX";
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return failed();
    }

    // Keep the mode of the file being replaced; a new file gets the usual rw-r--r--.
    mode_t mode = 0644;
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        mode = existing.st_mode & 07777;
    }

    const bool written = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), bytes) &&
                         ::fsync(fd.get()) == 0 && fd.Close() &&
                         ::rename(name.c_str(), target.c_str()) == 0;
    if (!written) {
        failed(); // before the clean-up can change errno
        ::unlink(name.c_str());
        return false;
    }
    SyncFolder(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
    return true;
}

LockOutcome TryLockFile(const std::filesystem::path& path, const std::string_view text,
                        LockHandle& handle) {
    handle = kNoLock;
    // Never through a symbolic link, so a planted link cannot make us create a file elsewhere;
    // non-blocking so that a FIFO by that name cannot hang us. A lock file that exists in a
    // folder we may not write to can still be locked through a read-only descriptor.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int opened = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
    bool writable = opened >= 0;
    if (opened < 0 && (errno == EACCES || errno == EROFS)) {
        opened = ::open(path.c_str(), O_RDONLY | kFlags);
    }
    FileDescriptor fd(opened);
    if (!fd.valid()) {
        return LockOutcome::Failed;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return LockOutcome::Failed;
    }
    // flock belongs to the open file, not to the process: a second open in this process
    // conflicts too, and the kernel drops the lock when the process ends, even by SIGKILL.
    int result = 0;
    do {
        result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return errno == EWOULDBLOCK ? LockOutcome::Busy : LockOutcome::Failed;
    }
    // Who holds it, for those who wait; the lock does not depend on it, so a failed write
    // only leaves them without a name.
    if (writable && ::ftruncate(fd.get(), 0) == 0) {
        static_cast<void>(WriteAll(fd.get(), text));
    }
    handle = fd.release();
    return LockOutcome::Taken;
}

void ReleaseLock(LockHandle handle) {
    if (handle != kNoLock) {
        // Emptied while still held, so nobody reads a name that no longer holds it. (A
        // descriptor opened read-only cannot, and wrote nothing either.)
        static_cast<void>(::ftruncate(static_cast<int>(handle), 0));
        // Closing the only descriptor of the open file ends its lock.
        ::close(static_cast<int>(handle));
    }
}

std::int64_t ThisProcessId() {
    return ::getpid();
}

std::string ThisProgramName() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : executable.filename().string();
}

} // namespace ledsign::history::platform
