#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "history/history_entry.h"
#include "history/history_file.h"
#include "signtext/frames.h"

namespace ledsign::history {

inline constexpr std::string_view kClearItem = "Clear Message History";

// Told before and after the store changes a list, so a list model can follow.
class HistoryObserver {
public:
    virtual ~HistoryObserver() = default;
    virtual void EntryAboutToBeInserted(int slot) = 0; // at position 0
    virtual void EntryInserted(int slot) = 0;
    virtual void ListsAboutToBeReset() = 0; // all eight lists
    virtual void ListsReset() = 0;
};

// What a store operation on files could not do; empty when everything went well.
struct FileProblems {
    std::vector<std::filesystem::path> files;
    // What failed for the first of them, where the system said (a full disk).
    std::error_code firstError{};
    bool empty() const { return files.empty(); }
    // One message naming every file, UTF-8, for the operator.
    std::string Message(std::string_view what) const;
};

// What loading found beside files that were simply read or missing.
struct LoadReport {
    FileProblems unreadable; // not read (an error, not a file, too large); never overwritten
    FileProblems endedByNul; // read up to their first NUL byte; what follows will not be kept
    bool empty() const { return unreadable.empty() && endedByNul.empty(); }
};

// The eight history lists, newest entry first, each ending in the clear item. The store is
// the one copy of the lists; the window shows them through list models.
class HistoryStore final {
public:
    void SetObserver(HistoryObserver* observer) { m_observer = observer; }

    // Slot 1 to 8, clear item included as the last item.
    const std::vector<std::string>& List(int slot) const;

    // Reads HistoryMsg1.ini ... HistoryMsg8.ini from `folder`. A missing file is an empty list;
    // a file that exists but cannot be read (with SymbolicLinks::Refuse also a symbolic link) is
    // reported and is never overwritten by this run.
    LoadReport LoadHistories(const std::filesystem::path& folder,
                             SymbolicLinks links = SymbolicLinks::Follow);

    // Adds each slot's entry at the top unless its list already holds it, ignoring the case of
    // a to z. Slots 1 to 8.
    void RecordHistories(std::span<const signtext::MessageSlot, kSlotCount> slots);

    // The same for a front end that has slots 1 to 4 only (the command-line sender): each of
    // slots 5 to 8 is taken to hold its list's newest entry, so its list stays as it is; an
    // empty list gets the entry of an empty slot at speed and luminance 1, as the window's
    // hidden slots would give.
    void RecordDownloadedSlots(
        std::span<const signtext::MessageSlot, signtext::kDownloadSlotCount> slots);

    // Empties all eight lists down to their clear items.
    void ClearHistories();

    // The operator chose `position` in list `slot`: the last position clears all lists
    // (returns false), any other gives the entry to recall (returns true, fills `recalled`).
    bool Choose(int slot, std::size_t position, RecalledSlot& recalled);

    // Writes the eight files (without clear items), each safely; files that were unreadable at
    // load are left alone. Reports every file that could not be written.
    FileProblems SaveHistories(const std::filesystem::path& folder) const;

private:
    void RecordSlot(int slot, const signtext::MessageSlot& source);

    std::array<std::vector<std::string>, kSlotCount> m_lists{};
    std::array<bool, kSlotCount> m_unreadable{};
    HistoryObserver* m_observer = nullptr;
};

} // namespace ledsign::history