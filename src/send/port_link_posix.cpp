#include "send/port_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace signsend {

namespace fs = std::filesystem;

namespace {

std::string ErrnoText() {
    return std::strerror(errno);
}

} // namespace

PortLinkResult PointPortAt(const int port, const fs::path& device, const fs::path& executableFolder,
                           const signlink::DevicePlaces& places) {
    PortLinkResult result;
    if (executableFolder.empty()) {
        result.problem =
            "cannot find the folder of this program, where COM" + std::to_string(port) + " belongs";
        return result;
    }
    result.link = executableFolder / ("COM" + std::to_string(port));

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
    const fs::path stable = signlink::StableDeviceName(absolute, places);
    result.target = stable.empty() ? absolute : stable;

    struct stat existing {};
    if (::lstat(result.link.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            result.problem =
                result.link.string() + " exists and is not a symbolic link; not replacing it";
            return result;
        }
        // A new link beside the old one, renamed over it: the entry is never missing.
        fs::path temporary = result.link;
        temporary += ".ledsign-send-" + std::to_string(::getpid());
        ::unlink(temporary.c_str());
        if (::symlink(result.target.c_str(), temporary.c_str()) != 0 ||
            ::rename(temporary.c_str(), result.link.c_str()) != 0) {
            result.problem = "cannot make the link " + result.link.string() + ": " + ErrnoText();
            ::unlink(temporary.c_str());
            return result;
        }
    } else if (errno != ENOENT || ::symlink(result.target.c_str(), result.link.c_str()) != 0) {
        // symlink() never replaces: a file that appeared meanwhile is refused too.
        result.problem = "cannot make the link " + result.link.string() + ": " + ErrnoText();
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace signsend
