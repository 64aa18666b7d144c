#pragma once

// The few file-system operations the history needs that the standard library cannot do
// safely: reading a file of bounded size, replacing a file durably and an advisory folder
// lock. One source file per platform implements them: file_system_linux.cpp and
// file_system_win32.cpp.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "history/history_file.h"

namespace ledsign::history::platform {

enum class ReadOutcome {
    Read,       // `bytes` holds the whole file
    Missing,    // nothing by that name (or a folder on the way is missing)
    Unreadable, // not a regular file, no permission, an I/O error
    TooLarge,   // more than the limit; nothing was read
};

// Reads a regular file whole when it holds at most `limit` bytes. The size is checked before
// any byte is read or any memory taken, and again while reading, in case the file grows.
// Never blocks on a FIFO or a device by that name. With SymbolicLinks::Refuse a symbolic link
// by that name is Unreadable, whatever it leads to.
ReadOutcome ReadRegularFile(const std::filesystem::path& path, std::uintmax_t limit,
                            std::string& bytes, SymbolicLinks links = SymbolicLinks::Follow);

// Writes `bytes` to a new file named `temporaryPrefix` plus six letters or digits, flushes it
// to disk and renames it over `target`, so `target` holds either its old or its new content,
// whole. The temporary file is removed again on every failure it can see, and `error` (when
// given) says what failed (a full disk). The prefix must lie in the target's folder.
bool ReplaceFileDurably(const std::filesystem::path& target,
                        const std::filesystem::path& temporaryPrefix, std::string_view bytes,
                        std::error_code* error = nullptr);

using LockHandle = std::intptr_t;
inline constexpr LockHandle kNoLock = -1;

enum class LockOutcome { Taken, Busy, Failed };

// Takes an exclusive lock on the file `path` (created when missing), without waiting, and
// makes `text` its whole content (when the file can be written). The lock belongs to the
// handle: another handle, in this process or another, finds it Busy, and it ends with
// ReleaseLock or with the process, however the process ends. The content stays readable to
// others while the lock is held. A symbolic link by that name is never followed.
LockOutcome TryLockFile(const std::filesystem::path& path, std::string_view text,
                        LockHandle& handle);
// Empties the file again and releases the lock.
void ReleaseLock(LockHandle handle);

// This process: its id, and its executable's file name in UTF-8 (empty when unknown).
std::int64_t ThisProcessId();
std::string ThisProgramName();

} // namespace ledsign::history::platform
