#include "history/history_store.h"

#include <algorithm>

#include "history/history_file.h"
#include "signtext/sign_charset.h"

namespace ledsign::history {

namespace {

bool IsSlot(int slot) {
    return slot >= 1 && slot <= kSlotCount;
}

// Equal over the full length, ignoring the case of a to z only; every other byte, those from
// 0x80 up included, must match exactly whatever the locale.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return signtext::UpperCaseSignChar(x) == signtext::UpperCaseSignChar(y);
           });
}

// A list ends in its clear item from the first load on; one that does not was never loaded.
bool EndsInClearItem(const std::vector<std::string>& list) {
    return !list.empty() && list.back() == kClearItem;
}

} // namespace

std::string FileProblems::Message(std::string_view what) const {
    std::string message(what);
    for (const std::filesystem::path& file : files) {
        if (!message.empty()) {
            message.push_back('\n');
        }
        message.append(file.string());
    }
    return message;
}

const std::vector<std::string>& HistoryStore::List(int slot) const {
    static const std::vector<std::string> kNoList;
    return IsSlot(slot) ? m_lists[static_cast<std::size_t>(slot - 1)] : kNoList;
}

LoadReport HistoryStore::LoadHistories(const std::filesystem::path& folder,
                                       const SymbolicLinks links) {
    if (m_observer != nullptr) {
        m_observer->ListsAboutToBeReset();
    }
    LoadReport report;
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        const auto index = static_cast<std::size_t>(slot - 1);
        const std::filesystem::path path = HistoryFilePath(folder, slot);
        ReadResult read = ReadHistoryFile(path, links);
        m_unreadable[index] = read.status == ReadStatus::Unreadable;
        if (m_unreadable[index]) {
            report.unreadable.files.push_back(path);
        }
        if (read.endedByNul) {
            report.endedByNul.files.push_back(path);
        }
        m_lists[index] = std::move(read.entries);
        m_lists[index].emplace_back(kClearItem);
    }
    if (m_observer != nullptr) {
        m_observer->ListsReset();
    }
    return report;
}

void HistoryStore::RecordHistories(std::span<const signtext::MessageSlot, kSlotCount> slots) {
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        RecordSlot(slot, slots[static_cast<std::size_t>(slot - 1)]);
    }
}

void HistoryStore::RecordDownloadedSlots(
    std::span<const signtext::MessageSlot, signtext::kDownloadSlotCount> slots) {
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        if (slot <= static_cast<int>(signtext::kDownloadSlotCount)) {
            RecordSlot(slot, slots[static_cast<std::size_t>(slot - 1)]);
            continue;
        }
        // The newest entry is the slot's value, and a list always holds its own value: the
        // entry itself, not one remade from it, which a hand-edited line would not give back.
        const std::vector<std::string>& list = m_lists[static_cast<std::size_t>(slot - 1)];
        if (list.size() < 2) { // nothing but the clear item, or never loaded
            RecordSlot(slot, signtext::MessageSlot{"", 1, 1});
        }
    }
}

void HistoryStore::RecordSlot(const int slot, const signtext::MessageSlot& source) {
    std::string entry = MakeHistoryEntry(source.text, source.luminance, source.speed);
    std::vector<std::string>& list = m_lists[static_cast<std::size_t>(slot - 1)];
    // The clear item takes part in the search like any other item; a match leaves the list as
    // it is, the existing item keeping its place.
    const bool known = std::any_of(list.begin(), list.end(), [&](const std::string& item) {
        return EqualIgnoringCase(item, entry);
    });
    if (known) {
        return;
    }
    if (m_observer != nullptr) {
        m_observer->EntryAboutToBeInserted(slot);
    }
    list.insert(list.begin(), std::move(entry));
    if (m_observer != nullptr) {
        m_observer->EntryInserted(slot);
    }
}

void HistoryStore::ClearHistories() {
    if (m_observer != nullptr) {
        m_observer->ListsAboutToBeReset();
    }
    // Files that could not be read at load stay marked: clearing must not let the save
    // overwrite what was never read.
    for (std::vector<std::string>& list : m_lists) {
        list.clear();
        list.emplace_back(kClearItem);
    }
    if (m_observer != nullptr) {
        m_observer->ListsReset();
    }
}

bool HistoryStore::Choose(int slot, std::size_t position, RecalledSlot& recalled) {
    if (!IsSlot(slot)) {
        return false;
    }
    const std::vector<std::string>& list = m_lists[static_cast<std::size_t>(slot - 1)];
    // A position the list does not have recalls nothing and clears nothing.
    if (position >= list.size()) {
        return false;
    }
    // The clear item is known by its position, not by its text: a loaded line may read the same.
    if (position == list.size() - 1) {
        ClearHistories();
        return false;
    }
    recalled = RecallEntry(list[position]);
    return true;
}

FileProblems HistoryStore::SaveHistories(const std::filesystem::path& folder) const {
    FileProblems problems;
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        const auto index = static_cast<std::size_t>(slot - 1);
        const std::vector<std::string>& list = m_lists[index];
        if (m_unreadable[index] || !EndsInClearItem(list)) {
            continue; // never read, so never overwritten
        }
        const std::span<const std::string> entries(list.data(), list.size() - 1);
        const std::filesystem::path path = HistoryFilePath(folder, slot);
        std::error_code error;
        if (!WriteHistoryFileAtomically(path, entries, &error)) {
            if (problems.files.empty()) {
                problems.firstError = error;
            }
            problems.files.push_back(path);
        }
    }
    return problems;
}

} // namespace ledsign::history