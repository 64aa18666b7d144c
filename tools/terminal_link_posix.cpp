/*
 * Manages the symbolic link that leads a port name to the simulator's pseudo-terminal.
 * CheckLinkPlace lets only an absent path or a link into /dev/pts be taken over. MakeTerminalLink
 * swaps the link in through a temporary name and rename, and RemoveTerminalLink deletes it only
 * while it still names the given terminal.
 */
#include "terminal_link_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

namespace ledsign::tools {

namespace fs = std::filesystem;

namespace {

std::string ErrnoText() {
    // errno is read at call time, so this must come before any call that could change it.
    return std::strerror(errno);
}

// True for the name of a pseudo-terminal's device, what a simulator's link leads to.
bool IsPseudoTerminalName(const fs::path& target) {
    // Normalising folds "." and "..": "/dev/pts/../sda" becomes "/dev/sda" and is refused.
    const std::string name = target.lexically_normal().string();
    constexpr std::string_view kFolder = "/dev/pts/";
    // "/dev/pts/5" passes, while "/dev/pts/" and "/dev/pts/ptmx" fail.
    return name.starts_with(kFolder) && name.size() > kFolder.size() &&
           name.find_first_not_of("0123456789", kFolder.size()) == std::string::npos;
}

} // namespace

std::optional<std::string> CheckLinkPlace(const fs::path& link) {
    struct stat existing {};
    // lstat examines the link itself, so a link whose pseudo-terminal is gone still counts as a
    // link.
    if (::lstat(link.c_str(), &existing) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return "cannot look at " + link.string() + ": " + ErrnoText();
    }
    if (!S_ISLNK(existing.st_mode)) {
        const char* const kind = S_ISDIR(existing.st_mode)   ? "a folder"
                                 : S_ISREG(existing.st_mode) ? "a file"
                                 : S_ISCHR(existing.st_mode) ? "a device"
                                                             : "no symbolic link";
        return link.string() + " is " + kind +
               ", not a link to a pseudo-terminal; leaving it alone";
    }
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (error) {
        return "cannot read the link " + link.string() + ": " + error.message();
    }
    // A relative target is resolved against the link's own folder, as the kernel resolves it.
    const fs::path absolute = target.is_absolute() ? target : link.parent_path() / target;
    if (!IsPseudoTerminalName(absolute)) {
        return link.string() + " leads to " + target.string() +
               ", not to a pseudo-terminal; leaving it alone";
    }
    return std::nullopt;
}

std::optional<std::string> MakeTerminalLink(const fs::path& link, const std::string& terminal) {
    fs::path temporary = link;
    // Any leftover temporary of this name is unlinked first, so symlink does not fail on it.
    temporary += ".ledsign-sim-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(terminal.c_str(), temporary.c_str()) != 0) {
        return "cannot make the link " + link.string() + ": " + ErrnoText();
    }
    // rename replaces an existing link in one step, so the port name never disappears in between.
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        const std::string problem = "cannot make the link " + link.string() + ": " + ErrnoText();
        ::unlink(temporary.c_str());
        return problem;
    }
    return std::nullopt;
}

void RemoveTerminalLink(const fs::path& link, const std::string& terminal) {
    std::error_code error;
    const fs::path current = fs::read_symlink(link, error);
    // If reading fails (link gone, or no link) or it names another terminal, nothing is removed.
    if (!error && current == terminal) {
        ::unlink(link.c_str());
    }
}

} // namespace ledsign::tools
