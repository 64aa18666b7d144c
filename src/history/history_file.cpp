#include "history/history_file.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace history {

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
    // Closes now and tells whether the close succeeded, which for a written file is part of
    // knowing that its bytes arrived.
    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd = -1;
};

bool ReadAll(int fd, std::string& bytes) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0) {
            return true;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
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

std::filesystem::path HistoryFilePath(const std::filesystem::path& folder, int slot) {
    return folder / ("HistoryMsg" + std::to_string(slot) + ".ini");
}

std::vector<std::string> ParseHistoryFile(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));

    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            // A last line without a line end still counts.
            entries.emplace_back(bytes.substr(start));
            break;
        }
        entries.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
        if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') {
            ++start; // CR LF is one line end; LF CR stays two
        }
    }
    return entries;
}

std::string FormatHistoryFile(std::span<const std::string> entries) {
    std::size_t size = 0;
    for (const std::string& entry : entries) {
        size += entry.size() + 2;
    }
    std::string bytes;
    bytes.reserve(size);
    for (const std::string& entry : entries) {
        bytes.append(entry);
        bytes.append("\r\n");
    }
    return bytes;
}

ReadResult ReadHistoryFile(const std::filesystem::path& path) {
    ReadResult result;
    // Non-blocking so that a FIFO by that name cannot hang the start-up; it is refused below.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        result.status =
            (errno == ENOENT || errno == ENOTDIR) ? ReadStatus::Missing : ReadStatus::Unreadable;
        return result;
    }

    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        result.status = ReadStatus::Unreadable;
        return result;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    if (!ReadAll(fd.get(), bytes)) {
        result.status = ReadStatus::Unreadable;
        return result;
    }
    result.status = ReadStatus::Read;
    result.entries = ParseHistoryFile(bytes);
    return result;
}

bool WriteHistoryFileAtomically(const std::filesystem::path& path,
                                std::span<const std::string> entries) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");

    // A hidden, uniquely named file beside the target, created exclusively, so the rename
    // below stays within one file system and never meets a file that someone else owns.
    std::string name = (folder / ".").string();
    name.append(path.filename().string()).append(".XXXXXX");
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    const std::filesystem::path temporary = name;

    // Keep the mode of the file being replaced; a new file gets the usual rw-r--r--.
    mode_t mode = 0644;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        mode = existing.st_mode & 07777;
    }

    const bool written = ::fchmod(fd.get(), mode) == 0 &&
                         WriteAll(fd.get(), FormatHistoryFile(entries)) && ::fsync(fd.get()) == 0 &&
                         fd.Close() && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolder(folder);
    return true;
}

} // namespace history
