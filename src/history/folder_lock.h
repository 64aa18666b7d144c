#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace ledsign::history {

// The hidden lock file in a history folder; it is never removed, so every holder locks the
// same file. While held it says who holds it, in one line written by the holder:
// "<process id> <run|save> <program>", for example "4242 save ledsign-send".
inline constexpr char kLockFileName[] = ".HistoryMsg.lock";

enum class LockStatus {
    Held,   // this object holds the folder: it alone may write the history files there
    Busy,   // someone else holds it (another editor, a sender, another FolderLock)
    Failed, // the folder is not a usable absolute path, or its lock file cannot be opened
};

// How long a holder keeps the folder, as its lock file tells those who wait.
enum class HoldFor {
    Run,  // its whole run (an editor): waiting a moment is all that makes sense
    Save, // while it reads, records and saves (a sender): worth waiting for
};

// Who holds a folder, as its lock file says.
struct LockHolder {
    std::int64_t processId = 0; // 0: the lock file does not say (it is being written, or an
                                // older holder wrote nothing)
    HoldFor hold = HoldFor::Run;
    std::string program; // its executable's name, as the holder wrote it
};

// A sender holds the folder only while it saves; eight history files, each synced to disk,
// take seconds on a slow card. One such holder is waited for this long before giving up.
inline constexpr std::chrono::seconds kSaveHoldPatience{30};

// One history folder, one writer: whoever writes the history files of a folder holds its
// lock while it reads, changes and writes them. The lock belongs to this object and ends
// when it is released or destroyed, or when the process ends in any way, so a killed holder
// never leaves the folder locked.
class FolderLock final {
public:
    // `hold` is what the lock file tells others while this object holds the folder.
    explicit FolderLock(HoldFor hold = HoldFor::Run) : m_hold(hold) {}
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock of `folder` without waiting. A lock this object held before is released
    // first. When Busy, Holder() tells who has it.
    LockStatus TryLock(const std::filesystem::path& folder);

    // Like TryLock, but while the folder is Busy, tries again every few milliseconds: up to
    // `patience` while the holder keeps the folder for its run (or does not say), and up to
    // kSaveHoldPatience for each holder that holds it for a save, so a line of senders is
    // waited through. Returns Busy at once when `stop` (if given) says so.
    LockStatus TryLockFor(const std::filesystem::path& folder, std::chrono::milliseconds patience,
                          const std::function<bool()>& stop = {});

    void Release();

    bool IsHeld() const { return m_handle != kNotHeld; }
    // The folder held; empty when none is.
    const std::filesystem::path& Folder() const { return m_folder; }
    // Who held the folder when TryLock last found it Busy.
    const LockHolder& Holder() const { return m_holder; }

private:
    static constexpr std::intptr_t kNotHeld = -1;

    HoldFor m_hold = HoldFor::Run;
    std::intptr_t m_handle = kNotHeld;
    std::filesystem::path m_folder;
    LockHolder m_holder;
};

// Who holds a folder, in words, with the program's name shown safely:
// "ledsign-editor (process 777), which keeps it while it runs", or "another program" when
// the lock file does not say.
std::string DescribeHolder(const LockHolder& holder);

// Removes from the folder that `lock` holds the hidden temporary files that saves of the
// history files left behind when they were interrupted (a kill, a power cut), and nothing
// else: only regular files named exactly as a save names them. Does nothing unless the lock
// is held, since a holder's save in progress owns such a file. Returns how many it removed.
std::size_t RemoveInterruptedSaves(const FolderLock& lock);

} // namespace ledsign::history