#include "send/history_record.h"

#include <exception>
#include <optional>
#include <system_error>

#include "history/folder_lock.h"
#include "history/history_entry.h"
#include "history/history_file.h"
#include "history/history_store.h"

namespace ledsign::send {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotRecorded = "the messages are sent but not recorded";

void AddProblems(std::vector<std::string>& warnings, const history::FileProblems& problems,
                 const std::string& what) {
    for (const fs::path& file : problems.files) {
        warnings.push_back(what + ": " + file.string());
    }
}

// Why the history in `folder` cannot be reached, or none. A folder that is simply not there
// yet (nothing was ever recorded) holds an empty history; one behind a file, a link that
// loops or a folder this user may not enter cannot be read at all.
std::optional<std::string> UnreachableFolder(const fs::path& folder) {
    for (fs::path at = folder;; at = at.parent_path()) {
        std::error_code error;
        const fs::file_status status = fs::status(at, error);
        if (status.type() == fs::file_type::not_found) {
            if (at == at.parent_path()) {
                return std::nullopt;
            }
            continue; // not made yet: what is above it decides
        }
        if (error) {
            return at.string() + ": " + error.message();
        }
        if (!fs::is_directory(status)) {
            return at.string() + " is not a folder";
        }
        return std::nullopt;
    }
}

} // namespace

RecordReport
RecordDownload(const fs::path& folder,
               const std::span<const signtext::MessageSlot, signtext::kDownloadSlotCount> slots,
               const std::chrono::milliseconds patience, const std::function<bool()>& stop) {
    RecordReport report;
    // Never the working directory: its files are not ours.
    if (!folder.is_absolute()) {
        report.warnings.push_back(
            std::string("cannot find the folder of this program, which keeps the history; ") +
            kNotRecorded);
        return report;
    }
    try {
        history::FolderLock lock(history::HoldFor::Save);
        switch (lock.TryLockFor(folder, patience, stop)) {
        case history::LockStatus::Held:
            break;
        case history::LockStatus::Busy:
            if (stop && stop()) {
                return report; // nothing is sent either
            }
            report.warnings.push_back("the history in " + folder.string() + " is in use by " +
                                      history::DescribeHolder(lock.Holder()) + "; " + kNotRecorded);
            return report;
        case history::LockStatus::Failed:
            report.warnings.push_back("cannot lock the history folder " + folder.string() + "; " +
                                      kNotRecorded);
            return report;
        }
        history::RemoveInterruptedSaves(lock);
        history::HistoryStore store;
        const history::LoadReport loaded = store.LoadHistories(folder);
        AddProblems(report.warnings, loaded.unreadable, "history file not read, so left as it is");
        AddProblems(report.warnings, loaded.endedByNul,
                    "history file read up to a NUL byte; what followed it is dropped");
        store.RecordDownloadedSlots(slots);
        const history::FileProblems saved = store.SaveHistories(folder);
        AddProblems(report.warnings, saved,
                    "history file could not be written; it keeps its earlier content");
        report.recorded = saved.empty();
    } catch (const std::exception& error) {
        report.warnings.push_back(std::string("the history could not be recorded: ") +
                                  error.what());
    }
    return report;
}

LastMessages ReadLastMessages(const fs::path& folder) {
    LastMessages last;
    if (!folder.is_absolute()) {
        last.problem = "cannot find the folder of this program, which keeps the history; "
                       "nothing was sent";
        return last;
    }
    if (const std::optional<std::string> why = UnreachableFolder(folder)) {
        last.problem =
            "cannot read the history in " + folder.string() + " (" + *why + "); nothing was sent";
        return last;
    }
    // Read without the folder's lock: every writer replaces a file whole, so a file is read
    // as it was before a save or after it, never half.
    history::HistoryStore store;
    const history::LoadReport loaded = store.LoadHistories(folder);
    for (const fs::path& file : loaded.unreadable.files) {
        // Only the four files the download needs matter; slots 5 to 8 are not sent.
        for (int slot = 1; slot <= static_cast<int>(signtext::kDownloadSlotCount); ++slot) {
            if (file == history::HistoryFilePath(folder, slot)) {
                last.problem =
                    "cannot read the history file " + file.string() + "; nothing was sent";
                return last;
            }
        }
    }
    for (const fs::path& file : loaded.endedByNul.files) {
        last.warnings.push_back("history file read up to a NUL byte: " + file.string());
    }
    for (int slot = 1; slot <= static_cast<int>(signtext::kDownloadSlotCount); ++slot) {
        const auto index = static_cast<std::size_t>(slot - 1);
        const std::vector<std::string>& list = store.List(slot);
        if (list.size() < 2) { // only the clear item: an empty slot
            last.texts.emplace_back();
            continue;
        }
        // A slider keeps its value where a hand-edited line is too short to hold one.
        const history::RecalledSlot recalled = history::RecallEntry(list.front());
        last.texts.push_back(recalled.text);
        last.speeds[index] = recalled.speed.value_or(1);
        last.luminances[index] = recalled.luminance.value_or(1);
    }
    return last;
}

} // namespace ledsign::send