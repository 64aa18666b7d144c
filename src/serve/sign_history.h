#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "history/folder_lock.h"
#include "history/history_store.h"
#include "signtext/frames.h"

namespace ledsign::serve {

// The system's words for an error of its own (a full disk), on Windows too.
std::string SystemErrorWords(const std::error_code& error);

// One sign's history lists and their folder, which the service holds for its whole run, as
// the editor holds its own: the same eight files, so the folder can be handed to the editor.
class SignHistory final {
public:
    // Empty lists, kept in memory until Open.
    SignHistory() { m_store.ClearHistories(); }

    // Takes the folder (made if missing) and reads its files. A folder that another program
    // holds beyond a second, or that cannot be had at all, leaves the history in memory only;
    // Notes() says so, as they say what could not be read. A history file that is a symbolic
    // link is not read (and so never written): the folder is the service's own.
    void Open(const std::filesystem::path& folder);

    const std::filesystem::path& Folder() const { return m_folder; }
    // Whether changes reach the files.
    bool Writable() const { return m_lock.IsHeld(); }
    // What a person should know about this history, each in one line: a holder, a file that
    // could not be read or written. Text from outside is escaped.
    const std::vector<std::string>& Notes() const { return m_notes; }

    // Slot 1 to 8, newest first, without the clear item.
    std::vector<std::string> Entries(int slot) const;
    // A download as the editor records it (slots 1 to 4 as sent, slots 5 to 8 keep their own).
    void RecordDownload(std::span<const signtext::MessageSlot, signtext::kDownloadSlotCount> slots);
    // The list's clear item: all eight lists emptied.
    void Clear();
    // The lists as they are now, to be saved elsewhere (Save).
    const history::HistoryStore& Store() const { return m_store; }

    // What a save came to.
    struct SaveOutcome {
        std::vector<std::string> problems; // each file not written, in one line for the log
        std::string error; // none written or some not: one line that says so; empty when all were
    };
    // Writes `store` into `folder`. For a thread of its own: it touches nothing of a SignHistory.
    static SaveOutcome Save(const history::HistoryStore& store,
                            const std::filesystem::path& folder);

private:
    std::filesystem::path m_folder;
    history::FolderLock m_lock{history::HoldFor::Run};
    history::HistoryStore m_store;
    std::vector<std::string> m_notes;
};

} // namespace ledsign::serve
