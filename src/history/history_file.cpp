#include "history/history_file.h"

#include <algorithm>
#include <string>

#include "history/file_system.h"

namespace ledsign::history {

namespace {

constexpr std::string_view kFilePrefix = "HistoryMsg";
constexpr std::string_view kFileSuffix = ".ini";
constexpr std::size_t kUniqueLength = 6; // the characters mkostemp and its kind add

// ".HistoryMsg1.ini." for HistoryMsg1.ini: hidden, so no listing of the folder shows it.
std::filesystem::path TemporaryPrefix(const std::filesystem::path& path) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    return folder / ("." + path.filename().string() + ".");
}

bool IsLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

std::filesystem::path HistoryFilePath(const std::filesystem::path& folder, int slot) {
    return folder / (std::string(kFilePrefix) + std::to_string(slot) + std::string(kFileSuffix));
}

std::vector<std::string> ParseHistoryFile(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));

    std::vector<std::string> entries;
    // One line a line end, and perhaps one without.
    entries.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            // A last line without a line end still counts.
            entries.emplace_back(bytes.substr(start));
            break;
        }
        entries.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
        if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') {
            ++start; // CR LF is one line end; LF CR stays two
        }
    }
    return entries;
}

std::string FormatHistoryFile(std::span<const std::string> entries) {
    std::size_t size = 0;
    for (const std::string& entry : entries) {
        size += entry.size() + 2;
    }
    std::string bytes;
    bytes.reserve(size);
    for (const std::string& entry : entries) {
        bytes.append(entry);
        bytes.append("\r\n");
    }
    return bytes;
}

ReadResult ReadHistoryFile(const std::filesystem::path& path, const SymbolicLinks links) {
    ReadResult result;
    std::string bytes;
    switch (platform::ReadRegularFile(path, kMaxHistoryFileBytes, bytes, links)) {
    case platform::ReadOutcome::Read:
        result.status = ReadStatus::Read;
        result.entries = ParseHistoryFile(bytes);
        result.endedByNul = bytes.find('\0') != std::string::npos;
        break;
    case platform::ReadOutcome::Missing:
        result.status = ReadStatus::Missing;
        break;
    case platform::ReadOutcome::Unreadable:
    case platform::ReadOutcome::TooLarge:
        result.status = ReadStatus::Unreadable;
        break;
    }
    return result;
}

bool WriteHistoryFileAtomically(const std::filesystem::path& path,
                                std::span<const std::string> entries, std::error_code* error) {
    return platform::ReplaceFileDurably(path, TemporaryPrefix(path), FormatHistoryFile(entries),
                                        error);
}

bool IsInterruptedSaveName(std::string_view name) {
    // "." "HistoryMsg" slot ".ini" "." and the unique characters, nothing more.
    if (!name.starts_with('.')) {
        return false;
    }
    name.remove_prefix(1);
    if (!name.starts_with(kFilePrefix)) {
        return false;
    }
    name.remove_prefix(kFilePrefix.size());
    if (name.empty() || name[0] < '1' || name[0] > '0' + kSlotCount) {
        return false;
    }
    name.remove_prefix(1);
    if (!name.starts_with(kFileSuffix)) {
        return false;
    }
    name.remove_prefix(kFileSuffix.size());
    return name.size() == 1 + kUniqueLength && name[0] == '.' &&
           std::all_of(name.begin() + 1, name.end(), IsLetterOrDigit);
}

} // namespace ledsign::history