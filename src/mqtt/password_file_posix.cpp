#include "mqtt/password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "signtext/terminal_text.h"

namespace ledsign::mqtt {

namespace {

// A password file is a line; anything this long is some other file.
constexpr std::size_t kMaxFileBytes = 4096;

std::string Why(const int error) {
    return std::error_code(error, std::generic_category()).message();
}

} // namespace

PasswordRead ReadPasswordFile(const std::filesystem::path& file) {
    PasswordRead read;
    const std::string name = "the password file " + signtext::EscapeForTerminal(file.string());
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        read.problem = "cannot open " + name + ": " + Why(errno);
        return read;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        read.problem = name + " is not a regular file";
        return read;
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(status.st_mode & 0777));
        read.problem = name + " may be read or changed by others (mode " + mode +
                       "); make it the owner's alone: chmod 600";
        return read;
    }
    std::string text;
    std::array<char, 512> buffer{};
    while (text.size() <= kMaxFileBytes) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            read.problem = "cannot read " + name + ": " + Why(error);
            return read;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (text.size() > kMaxFileBytes) {
        read.problem = name + " is longer than " + std::to_string(kMaxFileBytes) +
                       " bytes; it holds the password on its first line";
        return read;
    }
    std::string password = text.substr(0, text.find('\n'));
    if (password.ends_with('\r')) {
        password.pop_back();
    }
    if (password.empty()) {
        read.problem = name + " has no password on its first line";
        return read;
    }
    read.password = std::move(password);
    return read;
}

} // namespace ledsign::mqtt
