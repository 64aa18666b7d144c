#include "link/uucp_lock_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace ledsign::link {

namespace fs = std::filesystem;

namespace {

// Enough for "<ten digits>\n" and whatever a program adds after it.
constexpr std::size_t kMaxLockBytes = 64;
constexpr int kTakeAttempts = 4;

struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

FileId IdOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// The process id in a lock file: ASCII digits, optionally right-aligned with spaces and
// followed by white space (and anything after it); or, as some old programs wrote it, the
// four bytes of a binary int.
std::optional<std::int64_t> ParsePid(const std::string_view text) {
    std::size_t at = text.find_first_not_of(' ');
    std::int64_t pid = 0;
    std::size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 11; ++at, ++digits) {
        pid = pid * 10 + (text[at] - '0');
    }
    const bool ascii =
        digits > 0 && digits <= 10 &&
        (at == text.size() || std::string_view(" \t\r\n").find(text[at]) != std::string_view::npos);
    if (!ascii) {
        if (text.size() != sizeof(std::int32_t)) {
            return std::nullopt;
        }
        std::int32_t binary = 0;
        std::memcpy(&binary, text.data(), sizeof binary);
        pid = binary;
    }
    // 0 and negative numbers would make kill() signal whole process groups.
    if (pid <= 0 || pid > INT_MAX) {
        return std::nullopt;
    }
    return pid;
}

// The name the kernel gives a running process (its executable's, cut to 15 bytes), so that a
// busy port can name its holder: "held by ledsign-serve (process 4242, ...)". Empty where
// /proc does not tell (another system, a process hidden from this user).
std::string ProgramOf(const std::int64_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char buffer[64];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) {
        return {};
    }
    std::string name(buffer, static_cast<std::size_t>(got));
    if (const std::size_t end = name.find('\n'); end != std::string::npos) {
        name.resize(end);
    }
    return name;
}

bool IsRunning(const std::int64_t pid) {
    // EPERM: it runs, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

struct LockFile {
    LockHolder holder;
    FileId id;
};

LockFile Inspect(const fs::path& file) {
    LockFile lock;
    lock.holder.file = file;
    struct stat entry {};
    if (::lstat(file.c_str(), &entry) != 0) {
        // Nothing there, or a lock folder this user cannot look into: no lock to respect.
        return lock;
    }
    // O_NOFOLLOW: a symbolic link planted under the lock's name is not read through; it names
    // no process, so the port counts as busy until someone looks at it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) { // gone since the look: free after all
            lock.holder.state = LockHolder::State::Unreadable;
        }
        return lock;
    }
    struct stat status {};
    char buffer[kMaxLockBytes];
    ssize_t got = -1;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        lock.id = IdOf(status);
        got = ::read(fd, buffer, sizeof buffer);
    }
    ::close(fd);
    const std::optional<std::int64_t> pid =
        got > 0 ? ParsePid(std::string_view(buffer, static_cast<std::size_t>(got))) : std::nullopt;
    if (!pid) {
        lock.holder.state = LockHolder::State::Unreadable;
        return lock;
    }
    lock.holder.pid = *pid;
    lock.holder.state = IsRunning(*pid) ? LockHolder::State::Live : LockHolder::State::Stale;
    if (lock.holder.state == LockHolder::State::Live) {
        lock.holder.program = ProgramOf(*pid);
    }
    return lock;
}

enum class Removal { Gone, Replaced, Refused };

// Removes `file` if it is still the file `id` names. Replaced: another file has the name by
// now (someone else's fresh lock), which stays.
Removal RemoveIfSame(const fs::path& file, const FileId id) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        return errno == ENOENT ? Removal::Gone : Removal::Refused;
    }
    if (!S_ISREG(status.st_mode) || IdOf(status) != id) {
        return Removal::Replaced;
    }
    return ::unlink(file.c_str()) == 0 || errno == ENOENT ? Removal::Gone : Removal::Refused;
}

// Removes `file` only if it is the lock this process made: the same file, still naming us
// (a child that inherited the lock object never removes its parent's lock).
void RemoveIfOurs(const fs::path& file, const FileId id) {
    const LockFile lock = Inspect(file);
    if (lock.holder.state == LockHolder::State::Live && lock.holder.pid == ::getpid() &&
        lock.id == id) {
        RemoveIfSame(file, id);
    }
}

enum class Creation { Created, Exists, CannotWrite };

// Writes the lock whole under a temporary name and links it into place: the link fails if
// anything (a symbolic link included) already has the name, and no reader ever sees a lock
// without its process id.
Creation Create(const fs::path& file, FileId& id) {
    std::string pattern = (file.parent_path() / "LTMP.XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return Creation::CannotWrite;
    }
    char text[32];
    const int length =
        std::snprintf(text, sizeof text, "%10lld\n", static_cast<long long>(::getpid()));
    struct stat status {};
    const bool written = ::fchmod(fd, 0644) == 0 &&
                         ::write(fd, text, static_cast<std::size_t>(length)) == length &&
                         ::fstat(fd, &status) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(pattern.c_str());
        return Creation::CannotWrite;
    }
    const int linked = ::link(pattern.c_str(), file.c_str());
    const int linkError = errno;
    ::unlink(pattern.c_str());
    if (linked != 0) {
        return linkError == EEXIST ? Creation::Exists : Creation::CannotWrite;
    }
    id = IdOf(status);
    return Creation::Created;
}

// Every lock this process holds, so that a normal exit without the link's own clean-up
// (std::exit from anywhere) still removes them. Never destroyed: a lock released from a
// static object's destructor may still need it.
struct HeldLock {
    fs::path file;
    FileId id;
};

struct Registry {
    std::mutex mutex;
    std::vector<HeldLock> locks;
};

void ReleaseAllAtExit();

Registry& TheRegistry() {
    static Registry* const registry = [] {
        auto* made = new Registry;
        std::atexit(ReleaseAllAtExit);
        return made;
    }();
    return *registry;
}

void ReleaseAllAtExit() {
    Registry& registry = TheRegistry();
    const std::lock_guard guard(registry.mutex);
    for (const HeldLock& lock : registry.locks) {
        RemoveIfOurs(lock.file, lock.id);
    }
    registry.locks.clear();
}

void Register(const fs::path& file, const FileId id) {
    Registry& registry = TheRegistry();
    const std::lock_guard guard(registry.mutex);
    registry.locks.push_back({file, id});
}

void Unregister(const fs::path& file) {
    Registry& registry = TheRegistry();
    const std::lock_guard guard(registry.mutex);
    std::erase_if(registry.locks, [&file](const HeldLock& lock) { return lock.file == file; });
}

} // namespace

fs::path DefaultLockFolder() {
    for (const char* folder : {"/run/lock", "/var/lock"}) {
        std::error_code error;
        if (fs::is_directory(folder, error)) {
            return folder;
        }
    }
    return {};
}

std::string UucpLockName(const fs::path& device) {
    std::error_code error;
    const fs::path real = fs::canonical(device, error);
    if (error) {
        return {};
    }
    fs::path name = real.lexically_relative("/dev");
    if (name.empty() || *name.begin() == "..") {
        name = real.relative_path();
    }
    std::string text = name.string();
    std::replace(text.begin(), text.end(), '/', '_');
    return "LCK.." + text;
}

LockHolder ReadUucpLock(const fs::path& lockFolder, const fs::path& device) {
    const std::string name = UucpLockName(device);
    if (lockFolder.empty() || name.empty()) {
        return {};
    }
    return Inspect(lockFolder / name).holder;
}

UucpLock::~UucpLock() {
    Release();
}

bool UucpLock::Take(const fs::path& lockFolder, const fs::path& device) {
    Release();
    m_holder = {};
    const std::string name = UucpLockName(device);
    if (lockFolder.empty() || name.empty()) {
        return true;
    }
    const fs::path file = lockFolder / name;
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        const LockFile found = Inspect(file);
        switch (found.holder.state) {
        case LockHolder::State::Live:
        case LockHolder::State::Unreadable:
            m_holder = found.holder;
            return false;
        case LockHolder::State::Stale:
            // Left by a program that ended without its clean-up. One that cannot be removed
            // (another user's, in a folder that keeps it) still guards nothing.
            switch (RemoveIfSame(file, found.id)) {
            case Removal::Gone:
                break;
            case Removal::Replaced:
                continue; // someone else was quicker: look at the new lock
            case Removal::Refused:
                return true;
            }
            break;
        case LockHolder::State::Free:
            break;
        }
        FileId id;
        switch (Create(file, id)) {
        case Creation::Created:
            m_file = file;
            m_device = id.device;
            m_inode = id.inode;
            Register(file, id);
            return true;
        case Creation::CannotWrite:
            return true;
        case Creation::Exists:
            break; // another program was quicker: look at its lock
        }
    }
    // The name kept changing hands: someone is busy with the port.
    m_holder = Inspect(file).holder;
    if (m_holder.state != LockHolder::State::Live) {
        m_holder.state = LockHolder::State::Unreadable;
    }
    return false;
}

void UucpLock::Release() {
    if (m_file.empty()) {
        return;
    }
    RemoveIfOurs(m_file, {m_device, m_inode});
    Unregister(m_file);
    m_file.clear();
    m_device = 0;
    m_inode = 0;
}

} // namespace ledsign::link