// The history's file-system operations on Windows: the one source file of the history library
// that calls the operating system directly. Paths are handed over as they are (UTF-16), so a
// folder of any name works.

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "history/file_system.h"

namespace ledsign::history::platform {

namespace {

// Closes a handle when it goes out of scope, unless it was released.
class FileHandle final {
public:
    explicit FileHandle(HANDLE handle) : m_handle(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (valid()) {
            ::CloseHandle(m_handle);
        }
    }

    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE release() { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }
    void Reset() {
        if (valid()) {
            ::CloseHandle(release());
        }
    }
    // Closes now and tells whether the close succeeded, which for a written file is part of
    // knowing that its bytes arrived.
    bool Close() { return ::CloseHandle(release()) != 0; }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// Reads to the end, but never keeps more than `limit` bytes.
ReadOutcome ReadAtMost(HANDLE file, std::uintmax_t limit, std::string& bytes) {
    char buffer[64 * 1024];
    for (;;) {
        DWORD count = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &count, nullptr)) {
            return ReadOutcome::Unreadable;
        }
        if (count == 0) {
            return ReadOutcome::Read;
        }
        if (bytes.size() + count > limit) {
            return ReadOutcome::TooLarge; // it grew since its size was checked
        }
        bytes.append(buffer, count);
    }
}

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD count = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &count, nullptr) || count == 0) {
            return false;
        }
        bytes.remove_prefix(count);
    }
    return true;
}

// Six letters or digits, as the POSIX side's mkostemp adds them.
std::wstring UniqueEnding() {
    static constexpr wchar_t kCharacters[] =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kCharacters) - 2);
    std::wstring ending(6, L'0');
    for (wchar_t& character : ending) {
        character = kCharacters[pick(source)];
    }
    return ending;
}

// Windows refuses to replace a file that another program holds open, and a virus scanner,
// a backup or a search indexer does so for a moment: tried again for about a second before
// that counts as a failure.
bool MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to) {
    constexpr int kTries = 20;
    constexpr DWORD kPauseMs = 50;
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD error = ::GetLastError();
        const bool momentary = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                               error == ERROR_LOCK_VIOLATION;
        if (!momentary || attempt == kTries) {
            return false;
        }
        ::Sleep(kPauseMs);
    }
}

// The byte that is locked lies far beyond any content: Windows keeps a locked range from
// everyone else's reads, and the content (who holds the lock) is there to be read.
OVERLAPPED LockedByte() {
    OVERLAPPED start{};
    start.OffsetHigh = 0x40000000;
    return start;
}

bool EmptyFile(HANDLE file) {
    LARGE_INTEGER zero{};
    return ::SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

} // namespace

ReadOutcome ReadRegularFile(const std::filesystem::path& path, std::uintmax_t limit,
                            std::string& bytes, const SymbolicLinks links) {
    bytes.clear();
    // Shared in every way, so a reader never stands in the way of a save renaming over it. A
    // link refused is opened itself, and found to be one below.
    const DWORD noFollow = links == SymbolicLinks::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | noFollow, nullptr));
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                   ? ReadOutcome::Missing
                   : ReadOutcome::Unreadable; // a folder by that name ends here too
    }
    // A device or a pipe by that name is no history file.
    LARGE_INTEGER size{};
    if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileSizeEx(file.get(), &size)) {
        return ReadOutcome::Unreadable;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (noFollow != 0 && (!::GetFileInformationByHandle(file.get(), &info) ||
                          (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        return ReadOutcome::Unreadable;
    }
    if (size.QuadPart < 0 || static_cast<std::uintmax_t>(size.QuadPart) > limit) {
        return ReadOutcome::TooLarge;
    }
    bytes.reserve(static_cast<std::size_t>(size.QuadPart)); // within the limit, checked above
    const ReadOutcome outcome = ReadAtMost(file.get(), limit, bytes);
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
            *error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
        }
        return false;
    };
    // Created exclusively under a unique name, so it never meets a file that someone else owns.
    std::filesystem::path name;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
        name = temporaryPrefix;
        name += UniqueEnding();
        // Hidden, as an interrupted save may leave it behind.
        created = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (created == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
            return failed();
        }
    }
    FileHandle file(created);
    if (!file.valid()) {
        return failed();
    }
    // Shown again just before it becomes the history file, which keeps the attributes.
    const bool written =
        WriteAll(file.get(), bytes) && ::FlushFileBuffers(file.get()) && file.Close() &&
        ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL) && MoveIntoPlace(name, target);
    if (!written) {
        failed();     // before the clean-up can change the error
        file.Reset(); // closed before it can be removed
        ::DeleteFileW(name.c_str());
        return false;
    }
    return true;
}

LockOutcome TryLockFile(const std::filesystem::path& path, const std::string_view text,
                        LockHandle& handle) {
    handle = kNoLock;
    // The link itself is opened, never what it points to, so a planted link cannot make us
    // create a file elsewhere. Others may open the file too: the lock is what they meet. A
    // lock file that exists in a folder we may not write to can still be locked read-only.
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    constexpr DWORD kFlags = FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE opened = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                                  OPEN_ALWAYS, kFlags, nullptr);
    const bool writable = opened != INVALID_HANDLE_VALUE;
    if (opened == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        opened = ::CreateFileW(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, kFlags,
                               nullptr);
    }
    FileHandle file(opened);
    if (!file.valid()) {
        return LockOutcome::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return LockOutcome::Failed;
    }
    // The lock belongs to this handle: a second handle, in this process too, is refused, and
    // the system drops it when the process ends, however it ends.
    OVERLAPPED start = LockedByte();
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &start)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockOutcome::Busy
                                                                          : LockOutcome::Failed;
    }
    // Who holds it, for those who wait; the lock does not depend on it, so a failed write
    // only leaves them without a name.
    if (writable && EmptyFile(file.get())) {
        static_cast<void>(WriteAll(file.get(), text));
    }
    handle = reinterpret_cast<LockHandle>(file.release());
    return LockOutcome::Taken;
}

void ReleaseLock(LockHandle handle) {
    if (handle != kNoLock) {
        const HANDLE file = reinterpret_cast<HANDLE>(handle);
        // Emptied while still held, so nobody reads a name that no longer holds it.
        static_cast<void>(EmptyFile(file));
        // Unlocked first: a lock left to the close may linger a while.
        OVERLAPPED start = LockedByte();
        ::UnlockFileEx(file, 0, 1, 0, &start);
        ::CloseHandle(file);
    }
}

std::int64_t ThisProcessId() {
    return ::GetCurrentProcessId();
}

std::string ThisProgramName() {
    std::vector<wchar_t> name(MAX_PATH);
    DWORD length = 0;
    while ((length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()))) ==
               name.size() &&
           name.size() < 32768) {
        name.resize(name.size() * 2); // cut short: try again with more room
    }
    if (length == 0 || length >= name.size()) {
        return {};
    }
    const std::u8string file =
        std::filesystem::path(std::wstring(name.data(), length)).filename().u8string();
    return {file.begin(), file.end()};
}

} // namespace ledsign::history::platform
