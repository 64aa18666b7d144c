#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace history {

// The hidden lock file in a history folder; it is never removed, so every holder locks the
// same file.
inline constexpr char kLockFileName[] = ".HistoryMsg.lock";

enum class LockStatus {
    Held,   // this object holds the folder: it alone may write the history files there
    Busy,   // someone else holds it (another editor, a sender, another FolderLock)
    Failed, // the folder is not a usable absolute path, or its lock file cannot be opened
};

// One history folder, one writer: whoever writes the history files of a folder holds its
// lock while it reads, changes and writes them. The lock belongs to this object and ends
// when it is released or destroyed, or when the process ends in any way, so a killed holder
// never leaves the folder locked.
class FolderLock final {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock of `folder` without waiting. A lock this object held before is released
    // first.
    LockStatus TryLock(const std::filesystem::path& folder);

    // Like TryLock, but while the folder is Busy, tries again every few milliseconds until
    // `patience` has passed: a holder that needs the folder only for a moment is waited for.
    LockStatus TryLockFor(const std::filesystem::path& folder, std::chrono::milliseconds patience);

    void Release();

    bool IsHeld() const { return m_handle != kNotHeld; }
    // The folder held; empty when none is.
    const std::filesystem::path& Folder() const { return m_folder; }

private:
    static constexpr std::intptr_t kNotHeld = -1;

    std::intptr_t m_handle = kNotHeld;
    std::filesystem::path m_folder;
};

// Removes from the folder that `lock` holds the hidden temporary files that saves of the
// history files left behind when they were interrupted (a kill, a power cut), and nothing
// else: only regular files named exactly as a save names them. Does nothing unless the lock
// is held, since a holder's save in progress owns such a file. Returns how many it removed.
std::size_t RemoveInterruptedSaves(const FolderLock& lock);

} // namespace history
