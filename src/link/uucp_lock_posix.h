#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The lock files by which serial programs on a POSIX system (terminal programs, modem tools)
// tell each other that a port is in use: "LCK..<device name>" in a shared lock folder,
// holding the owner's process id as ten right-aligned digits and a newline.
namespace ledsign::link {

// /run/lock, else /var/lock; empty when neither is a folder.
std::filesystem::path DefaultLockFolder();

// The lock file's name for `device`, after following every symbolic link to the device
// itself: "LCK..ttyUSB0" for /dev/ttyUSB0. A device in a folder below /dev has its '/'
// turned into '_' ("LCK..pts_3"). Empty when the device cannot be resolved.
std::string UucpLockName(const std::filesystem::path& device);

// What the lock file of a device says.
struct LockHolder {
    enum class State {
        Free,       // no lock file
        Live,       // `pid` is a running process (this one included)
        Stale,      // `pid` has ended
        Unreadable, // the file names no process: garbage, empty, not a plain file
    };
    State state = State::Free;
    std::int64_t pid = 0;
    std::string program;        // Live: the running process's name, where the system tells
    std::filesystem::path file; // the lock file looked at
};

// Reads the lock of `device` in `lockFolder`, changing nothing.
LockHolder ReadUucpLock(const std::filesystem::path& lockFolder,
                        const std::filesystem::path& device);

// This process's lock on one device, held from Take until Release, destruction or the
// process's normal exit (whichever comes first).
class UucpLock final {
public:
    UucpLock() = default;
    ~UucpLock();
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Takes the lock on `device`, removing a stale one first. False when a running process
    // holds it or its lock file names none; Holder() tells which. A lock folder that is
    // missing or not writable gives true without a lock: the port is used all the same.
    bool Take(const std::filesystem::path& lockFolder, const std::filesystem::path& device);
    // Removes the lock file, if it is still the one this object made.
    void Release();

    bool IsHeld() const { return !m_file.empty(); }
    const std::filesystem::path& File() const { return m_file; }
    // Who held the device when Take last gave false.
    const LockHolder& Holder() const { return m_holder; }

private:
    std::filesystem::path m_file;
    std::uint64_t m_device = 0; // the lock file's identity, so only that file is removed
    std::uint64_t m_inode = 0;
    LockHolder m_holder;
};

} // namespace ledsign::link