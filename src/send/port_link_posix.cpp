#include "send/port_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "link/port_naming.h"
#include "link/port_url.h"

namespace ledsign::send {

namespace fs = std::filesystem;

namespace {

std::string ErrnoText() {
    return std::strerror(errno);
}

fs::path EntryOf(const int port, const fs::path& executableFolder) {
    return executableFolder / ("COM" + std::to_string(port));
}

// The folder's problem, or none.
std::string MissingFolder(const int port, const fs::path& executableFolder) {
    if (!executableFolder.empty()) {
        return {};
    }
    return "cannot find the folder of this program, where COM" + std::to_string(port) + " belongs";
}

// Whether what is at the entry now may be replaced: a symbolic link, or a file that names a
// network port (what --set-port writes); anything else is the user's and is left alone. Sets
// `problem` when it may not, `exists` when there is something.
bool MayReplace(const fs::path& entry, bool& exists, std::string& problem) {
    struct stat existing {};
    exists = ::lstat(entry.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) {
        problem = "cannot use " + entry.string() + ": " + ErrnoText();
        return false;
    }
    if (exists && !S_ISLNK(existing.st_mode) && !link::PortUrlInEntry(entry)) {
        problem = entry.string() + " exists and is not a symbolic link; not replacing it";
        return false;
    }
    return true;
}

// Makes the entry with `make`: where there is none, at its name, which never replaces a file
// that appeared meanwhile; otherwise at a temporary name beside it, renamed over the old one
// in one step, so the entry is never missing. False with errno set when that fails.
bool MakeEntry(const fs::path& entry, const bool exists,
               const std::function<bool(const fs::path&)>& make) {
    if (!exists) {
        return make(entry);
    }
    fs::path temporary = entry;
    temporary += ".ledsign-send-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (!make(temporary) || ::rename(temporary.c_str(), entry.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        return false;
    }
    return true;
}

// Writes `text` to a new file `path` and makes sure it reached the disk; a file that could
// not be written whole is removed again.
bool WriteNewFile(const fs::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int writeError = errno;
    const bool synced = written && ::fsync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!written || !synced) {
        ::unlink(path.c_str());
    }
    errno = !written ? writeError : syncError;
    return written && synced;
}

} // namespace

PortLinkResult PointPortAt(const int port, const fs::path& device, const fs::path& executableFolder,
                           const link::DevicePlaces& places) {
    PortLinkResult result;
    result.problem = MissingFolder(port, executableFolder);
    if (!result.problem.empty()) {
        return result;
    }
    result.link = EntryOf(port, executableFolder);

    // The link is read from its own folder, so a relative device must become absolute.
    std::error_code error;
    const fs::path named = device.has_parent_path() ? device : places.deviceFolder / device;
    const fs::path absolute = fs::absolute(named, error);
    struct stat status {};
    if (error || ::stat(absolute.c_str(), &status) != 0) {
        result.problem = !error && errno == ENOENT ? "there is no device " + named.string()
                                                   : "cannot use " + named.string() + ": " +
                                                         (error ? error.message() : ErrnoText());
        return result;
    }
    if (!S_ISCHR(status.st_mode)) {
        result.problem = named.string() + " is not a serial device (not a character device)";
        return result;
    }
    const fs::path stable = link::StableDeviceName(absolute, places);
    result.target = stable.empty() ? absolute : stable;

    bool exists = false;
    if (!MayReplace(result.link, exists, result.problem)) {
        return result;
    }
    if (!MakeEntry(result.link, exists, [&](const fs::path& path) {
            return ::symlink(result.target.c_str(), path.c_str()) == 0;
        })) {
        result.problem = "cannot make the link " + result.link.string() + ": " + ErrnoText();
        return result;
    }
    result.ok = true;
    return result;
}

PortLinkResult PointPortAtUrl(const int port, const std::string_view url,
                              const fs::path& executableFolder) {
    PortLinkResult result;
    const link::PortUrlParse parsed = link::ParsePortUrl(url);
    if (!parsed.url) {
        result.problem = std::string(url) + ": not a network port: " + parsed.problem;
        return result;
    }
    result.problem = MissingFolder(port, executableFolder);
    if (!result.problem.empty()) {
        return result;
    }
    result.link = EntryOf(port, executableFolder);
    result.target = link::ToString(*parsed.url);
    bool exists = false;
    if (!MayReplace(result.link, exists, result.problem)) {
        return result;
    }
    if (!MakeEntry(result.link, exists, [&](const fs::path& path) {
            return WriteNewFile(path, result.target.string() + "\n");
        })) {
        result.problem = "cannot write " + result.link.string() + ": " + ErrnoText();
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace ledsign::send