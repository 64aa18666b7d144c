#include "serve/token_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "serve/security.h"
#include "signtext/terminal_text.h"

namespace ledsign::serve {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLongestToken = 256;

std::string Trimmed(std::string text) {
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    text.resize(end == std::string::npos ? 0 : end + 1);
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    return start == std::string::npos ? std::string() : text.substr(start);
}

// Writes a new file that only its owner may read, never one that is there already.
bool WriteNewSecret(const fs::path& path, const std::string& text) {
#ifdef _WIN32
    // Windows keeps the folder's permissions; the file beside the program is its user's.
    if (fs::exists(path)) {
        errno = EEXIST;
        return false;
    }
    std::ofstream file(path, std::ios::binary);
    file << text;
    file.flush();
    return static_cast<bool>(file);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
    }
    errno = error;
    return written;
#endif
}

} // namespace

std::optional<std::string> LoadOrMakeToken(const fs::path& folder, std::string& problem) {
    const fs::path path = folder / kTokenFileName;
    const std::string shown = signtext::EscapeForTerminal(path.string());
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(path, error))) {
            if (!fs::is_regular_file(fs::symlink_status(path, error))) {
                problem = shown + " is not a plain file; remove it and a new token is made";
                return std::nullopt;
            }
#ifndef _WIN32
            // Readable by others: it is made private first, and kept.
            struct stat status {};
            if (::stat(path.c_str(), &status) == 0 && (status.st_mode & 077) != 0) {
                fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, error);
            }
#endif
            std::ifstream file(path, std::ios::binary);
            std::string text(kLongestToken + 1, '\0');
            file.read(text.data(), static_cast<std::streamsize>(text.size()));
            text.resize(static_cast<std::size_t>(file.gcount()));
            text = Trimmed(std::move(text));
            if (text.empty() || text.size() > kLongestToken ||
                text.find_first_of(" \t\r\n") != std::string::npos) {
                problem = "cannot read a token from " + shown +
                          "; remove the file and a new token is made";
                return std::nullopt;
            }
            return text;
        }
        std::string token;
        try {
            token = MakeToken();
        } catch (const std::system_error& error) {
            problem = std::string("cannot make a token: ") + error.what();
            return std::nullopt;
        }
        if (WriteNewSecret(path, token + "\n")) {
            return token;
        }
        if (errno != EEXIST) {
            problem = "cannot write the token to " + shown + ": " + std::strerror(errno);
            return std::nullopt;
        }
        // Another copy made it meanwhile: read that one.
    }
    problem = "cannot read or make the token " + shown;
    return std::nullopt;
}

} // namespace ledsign::serve
