#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace history {

// The file of slot 1 to 8: HistoryMsg1.ini ... HistoryMsg8.ini in `folder`.
std::filesystem::path HistoryFilePath(const std::filesystem::path& folder, int slot);

// A file's bytes to entries: CR LF, lone CR and lone LF end lines (LF CR is two ends), a final
// line end adds no entry, the first NUL ends the text, bytes are kept as they are.
std::vector<std::string> ParseHistoryFile(std::string_view bytes);

// Entries to a file's bytes: each followed by CR LF; no entries gives no bytes.
std::string FormatHistoryFile(std::span<const std::string> entries);

enum class ReadStatus { Read, Missing, Unreadable };

struct ReadResult {
    ReadStatus status = ReadStatus::Missing;
    std::vector<std::string> entries;
};

ReadResult ReadHistoryFile(const std::filesystem::path& path);

// Writes to a temporary file beside `path`, flushes it to disk and renames it over `path`, so
// the old content stays whole when anything fails. False when the file could not be written.
bool WriteHistoryFileAtomically(const std::filesystem::path& path,
                                std::span<const std::string> entries);

} // namespace history
