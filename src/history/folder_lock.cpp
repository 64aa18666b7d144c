#include "history/folder_lock.h"

#include <charconv>
#include <system_error>
#include <thread>
#include <utility>

#include "history/file_system.h"
#include "history/history_file.h"
#include "signtext/terminal_text.h"

namespace ledsign::history {

static_assert(platform::kNoLock == -1, "FolderLock keeps the platform's handle as it is");

namespace {

constexpr std::uintmax_t kLongestHolderText = 4096;

std::string HolderText(const HoldFor hold) {
    // Asked of the system once: a waiting holder tries again every few milliseconds.
    static const std::string program = platform::ThisProgramName();
    return std::to_string(platform::ThisProcessId()) +
           (hold == HoldFor::Save ? " save " : " run ") + program + "\n";
}

// What the lock file of a held folder says; a holder that has not written yet, or wrote
// something else, is unknown.
LockHolder ReadHolder(const std::filesystem::path& file) {
    std::string text;
    if (platform::ReadRegularFile(file, kLongestHolderText, text) != platform::ReadOutcome::Read) {
        return {};
    }
    const std::size_t end = text.find('\n');
    if (end == std::string::npos) {
        return {}; // not written whole yet
    }
    text.resize(end);
    LockHolder holder;
    const auto [rest, error] =
        std::from_chars(text.data(), text.data() + text.size(), holder.processId);
    const std::string_view words(rest, static_cast<std::size_t>(text.data() + text.size() - rest));
    if (error != std::errc() || holder.processId <= 0) {
        return {};
    }
    if (words.starts_with(" save ")) {
        holder.hold = HoldFor::Save;
        holder.program = words.substr(6);
    } else if (words.starts_with(" run ")) {
        holder.program = words.substr(5);
    } else {
        return {};
    }
    return holder;
}

} // namespace

FolderLock::~FolderLock() {
    Release();
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : m_hold(other.m_hold), m_handle(std::exchange(other.m_handle, kNotHeld)),
      m_folder(std::move(other.m_folder)), m_holder(std::move(other.m_holder)) {
    other.m_folder.clear();
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        Release();
        m_hold = other.m_hold;
        m_handle = std::exchange(other.m_handle, kNotHeld);
        m_folder = std::move(other.m_folder);
        m_holder = std::move(other.m_holder);
        other.m_folder.clear();
    }
    return *this;
}

LockStatus FolderLock::TryLock(const std::filesystem::path& folder) {
    Release();
    m_holder = {};
    // A relative folder would be the working directory, which never holds our history.
    if (folder.empty() || !folder.is_absolute()) {
        return LockStatus::Failed;
    }
    platform::LockHandle handle = platform::kNoLock;
    switch (platform::TryLockFile(folder / kLockFileName, HolderText(m_hold), handle)) {
    case platform::LockOutcome::Taken:
        m_handle = handle;
        m_folder = folder;
        return LockStatus::Held;
    case platform::LockOutcome::Busy:
        m_holder = ReadHolder(folder / kLockFileName);
        return LockStatus::Busy;
    case platform::LockOutcome::Failed:
        break;
    }
    return LockStatus::Failed;
}

LockStatus FolderLock::TryLockFor(const std::filesystem::path& folder,
                                  const std::chrono::milliseconds patience,
                                  const std::function<bool()>& stop) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kRetryPeriod(10);
    const Clock::time_point start = Clock::now();
    // Each holder that saves gets its own time: a line of senders is waited through, one
    // that hangs is not. A lock file read while its holder begins or ends says nothing; the
    // holder seen last counts meanwhile.
    LockHolder known;
    Clock::time_point knownSince{};
    for (;;) {
        const LockStatus status = TryLock(folder);
        if (status != LockStatus::Busy) {
            return status;
        }
        const Clock::time_point now = Clock::now();
        if (m_holder.processId != 0) {
            if (m_holder.processId != known.processId) {
                knownSince = now;
            }
            known = m_holder;
        } else {
            m_holder = known;
        }
        const bool saver = known.processId != 0 && known.hold == HoldFor::Save;
        if ((stop && stop()) || (saver && now - knownSince >= kSaveHoldPatience) ||
            (!saver && now - start >= patience)) {
            return status;
        }
        std::this_thread::sleep_for(kRetryPeriod);
    }
}

void FolderLock::Release() {
    if (IsHeld()) {
        platform::ReleaseLock(std::exchange(m_handle, kNotHeld));
        m_folder.clear();
    }
}

std::string DescribeHolder(const LockHolder& holder) {
    if (holder.processId == 0) {
        return "another program";
    }
    // The name comes from a file anyone could have written.
    const std::string program =
        holder.program.empty() ? "a program" : signtext::EscapeForTerminal(holder.program);
    return program + " (process " + std::to_string(holder.processId) + "), which keeps it " +
           (holder.hold == HoldFor::Save ? "while it saves" : "while it runs");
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

} // namespace ledsign::history