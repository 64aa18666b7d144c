#include "history/folder_lock.h"

#include <system_error>
#include <thread>
#include <utility>

#include "history/file_system.h"
#include "history/history_file.h"

namespace history {

static_assert(platform::kNoLock == -1, "FolderLock keeps the platform's handle as it is");

FolderLock::~FolderLock() {
    Release();
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : m_handle(std::exchange(other.m_handle, kNotHeld)), m_folder(std::move(other.m_folder)) {
    other.m_folder.clear();
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        Release();
        m_handle = std::exchange(other.m_handle, kNotHeld);
        m_folder = std::move(other.m_folder);
        other.m_folder.clear();
    }
    return *this;
}

LockStatus FolderLock::TryLock(const std::filesystem::path& folder) {
    Release();
    // A relative folder would be the working directory, which never holds our history.
    if (folder.empty() || !folder.is_absolute()) {
        return LockStatus::Failed;
    }
    platform::LockHandle handle = platform::kNoLock;
    switch (platform::TryLockFile(folder / kLockFileName, handle)) {
    case platform::LockOutcome::Taken:
        m_handle = handle;
        m_folder = folder;
        return LockStatus::Held;
    case platform::LockOutcome::Busy:
        return LockStatus::Busy;
    case platform::LockOutcome::Failed:
        break;
    }
    return LockStatus::Failed;
}

LockStatus FolderLock::TryLockFor(const std::filesystem::path& folder,
                                  std::chrono::milliseconds patience) {
    constexpr std::chrono::milliseconds kRetryPeriod(10);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    LockStatus status = TryLock(folder);
    while (status == LockStatus::Busy && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kRetryPeriod);
        status = TryLock(folder);
    }
    return status;
}

void FolderLock::Release() {
    if (IsHeld()) {
        platform::ReleaseLock(std::exchange(m_handle, kNotHeld));
        m_folder.clear();
    }
}

std::size_t RemoveInterruptedSaves(const FolderLock& lock) {
    if (!lock.IsHeld()) {
        return 0;
    }
    std::size_t removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(lock.Folder(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::directory_entry& entry = *entries;
        // symlink_status: a link by such a name is not ours, and neither is what it points to.
        std::error_code statusError;
        if (!IsInterruptedSaveName(entry.path().filename().string()) ||
            !std::filesystem::is_regular_file(entry.symlink_status(statusError))) {
            continue;
        }
        std::error_code removeError;
        if (std::filesystem::remove(entry.path(), removeError)) {
            ++removed;
        }
    }
    return removed;
}

} // namespace history
