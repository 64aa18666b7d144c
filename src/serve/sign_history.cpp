#include "serve/sign_history.h"

#include <chrono>
#include <system_error>

#include "signtext/terminal_text.h"

namespace ledsign::serve {

namespace fs = std::filesystem;

namespace {

// As long as the editor waits for its folder at its start.
constexpr std::chrono::milliseconds kLockPatience{1000};

void AddFiles(std::vector<std::string>& notes, const history::FileProblems& problems,
              const std::string& what) {
    for (const fs::path& file : problems.files) {
        notes.push_back(what + ": " + signtext::EscapeForTerminal(file.string()));
    }
}

} // namespace

void SignHistory::Open(const fs::path& folder) {
    m_folder = folder;
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error) {
        fs::permissions(folder, fs::perms::owner_all, error);
    }
    const std::string shown = signtext::EscapeForTerminal(folder.string());
    switch (m_lock.TryLockFor(folder, kLockPatience)) {
    case history::LockStatus::Held:
        history::RemoveInterruptedSaves(m_lock);
        break;
    case history::LockStatus::Busy:
        m_notes.push_back("the history in " + shown + " is in use by " +
                          history::DescribeHolder(m_lock.Holder()) +
                          "; this sign's history is kept in memory only");
        break;
    case history::LockStatus::Failed:
        m_notes.push_back("cannot lock the history folder " + shown +
                          "; this sign's history is kept in memory only");
        break;
    }
    const history::LoadReport loaded = m_store.LoadHistories(folder);
    AddFiles(m_notes, loaded.unreadable, "history file not read, so left as it is");
    AddFiles(m_notes, loaded.endedByNul,
             "history file read up to a NUL byte; what followed it is dropped");
}

std::vector<std::string> SignHistory::Entries(const int slot) const {
    std::vector<std::string> entries = m_store.List(slot);
    entries.pop_back(); // the clear item
    return entries;
}

void SignHistory::RecordDownload(
    const std::span<const signtext::MessageSlot, signtext::kDownloadSlotCount> slots) {
    m_store.RecordDownloadedSlots(slots);
}

void SignHistory::Clear() {
    m_store.ClearHistories();
}

std::vector<std::string> SignHistory::Save(const history::HistoryStore& store,
                                           const fs::path& folder) {
    std::vector<std::string> problems;
    AddFiles(problems, store.SaveHistories(folder),
             "history file could not be written; it keeps its earlier content");
    return problems;
}

} // namespace ledsign::serve
