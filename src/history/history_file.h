#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ledsign::history {

// One history list and one file for each message slot.
inline constexpr int kSlotCount = 8;

// The file of slot 1 to 8: HistoryMsg1.ini ... HistoryMsg8.ini in `folder`.
std::filesystem::path HistoryFilePath(const std::filesystem::path& folder, int slot);

// A file's bytes to entries: CR LF, lone CR and lone LF end lines (LF CR is two ends), a final
// line end adds no entry, the first NUL ends the text, bytes are kept as they are.
std::vector<std::string> ParseHistoryFile(std::string_view bytes);

// Entries to a file's bytes: each followed by CR LF; no entries gives no bytes.
std::string FormatHistoryFile(std::span<const std::string> entries);

// No history grows this large by downloads; a larger file is something else by that name
// (or a sparse file) and is refused before any of it is read.
inline constexpr std::uintmax_t kMaxHistoryFileBytes = 64 * 1024 * 1024;

// Whether a history file that is a symbolic link is read through it. A program that keeps a
// folder of its own refuses them, as its saves replace the link itself and never write through
// it.
enum class SymbolicLinks { Follow, Refuse };

enum class ReadStatus { Read, Missing, Unreadable };

struct ReadResult {
    ReadStatus status = ReadStatus::Missing;
    std::vector<std::string> entries;
    // Read, and its text ended at a NUL byte: what followed it is not among the entries.
    bool endedByNul = false;
};

// Reads a history file. Anything that is not a regular file of at most kMaxHistoryFileBytes
// bytes is Unreadable, and so is a symbolic link with SymbolicLinks::Refuse.
ReadResult ReadHistoryFile(const std::filesystem::path& path,
                           SymbolicLinks links = SymbolicLinks::Follow);

// Writes to a hidden temporary file beside `path`, flushes it to disk and renames it over
// `path`, so the old content stays whole when anything fails. False when the file could not
// be written, with what failed in `error` when it is given.
bool WriteHistoryFileAtomically(const std::filesystem::path& path,
                                std::span<const std::string> entries,
                                std::error_code* error = nullptr);

// True for the name of a temporary file that WriteHistoryFileAtomically makes for one of the
// eight history files (".HistoryMsg1.ini.Ab3xYz"): what an interrupted save leaves behind.
bool IsInterruptedSaveName(std::string_view fileName);

} // namespace ledsign::history