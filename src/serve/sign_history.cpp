#include "serve/sign_history.h"

#include <chrono>
#include <system_error>

#ifdef _WIN32
#include "link/port_error.h"
#endif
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

std::string SystemErrorWords(const std::error_code& error) {
#ifdef _WIN32
    return link::SystemErrorText(static_cast<unsigned long>(error.value()));
#else
    return error.message();
#endif
}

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
    const history::LoadReport loaded =
        m_store.LoadHistories(folder, history::SymbolicLinks::Refuse);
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

SignHistory::SaveOutcome SignHistory::Save(const history::HistoryStore& store,
                                           const fs::path& folder) {
    SaveOutcome outcome;
    const history::FileProblems failed = store.SaveHistories(folder);
    if (failed.empty()) {
        return outcome;
    }
    const std::string why =
        failed.firstError ? " (" + SystemErrorWords(failed.firstError) + ")" : "";
    AddFiles(outcome.problems, failed,
             "history file could not be written" + why + "; it keeps its earlier content");
    const std::size_t count = failed.files.size();
    outcome.error =
        "cannot save the history in " + signtext::EscapeForTerminal(folder.string()) + why + "; " +
        signtext::EscapeForTerminal(failed.files.front().filename().string()) +
        (count > 1 ? " and " + std::to_string(count - 1) + " more files keep their earlier content"
                   : " keeps its earlier content");
    return outcome;
}

} // namespace ledsign::serve
