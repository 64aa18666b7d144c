#include "link/uucp_lock_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "link/child_process.h"
#include "lock_text.h"
#include "support/file_bytes.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace ledsign::link {
namespace {

namespace fs = std::filesystem;
using link_test::AsUnprivilegedUser;
using link_test::ChildProcess;
using test_support::PtyPair;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;
using State = LockHolder::State;

// A process that only sleeps: the owner of a lock some other serial program left.
ChildProcess Sleeper() {
    return ChildProcess([](const ChildProcess::Channel& channel) {
        channel.AwaitRelease();
        return 0;
    });
}

// The id of a process that has ended.
pid_t DeadPid() {
    ChildProcess child([](const ChildProcess::Channel&) { return 0; });
    const pid_t pid = child.Pid();
    child.Wait();
    return pid;
}

class UucpLockTest : public testing::Test {
protected:
    // /dev/pts/N is locked as "LCK..pts_N".
    fs::path LockFile() const {
        return m_locks / ("LCK..pts_" + m_pty.SlavePath().filename().string());
    }

    TempDir m_locks;
    PtyPair m_pty;
};

TEST(UucpLockName, NamesTheDeviceAtTheEndOfEveryLink) {
    const TempDir folder;
    fs::create_symlink("/dev/null", folder / "first");
    fs::create_symlink(folder / "first", folder / "COM1");
    fs::create_symlink(folder / "nowhere", folder / "COM2");
    const PtyPair pty;

    EXPECT_EQ(UucpLockName("/dev/null"), "LCK..null");
    EXPECT_EQ(UucpLockName(folder / "COM1"), "LCK..null");
    EXPECT_EQ(UucpLockName(pty.SlavePath()), "LCK..pts_" + pty.SlavePath().filename().string());
    EXPECT_EQ(UucpLockName(folder / "COM2"), "");
}

TEST_F(UucpLockTest, TakeWritesOurPidAndReleaseRemovesIt) {
    {
        UucpLock lock;
        ASSERT_TRUE(lock.Take(m_locks.Path(), m_pty.SlavePath()));
        EXPECT_TRUE(lock.IsHeld());
        EXPECT_EQ(lock.File(), LockFile());
        EXPECT_EQ(ReadFileBytes(LockFile()), LockText(::getpid()));
        struct stat status {};
        ASSERT_EQ(::lstat(LockFile().c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0644u) << "others must be able to read the pid";
        // Nothing else is left in the folder (the lock is written under another name first).
        EXPECT_EQ(std::distance(fs::directory_iterator(m_locks.Path()), {}), 1);
        const LockHolder holder = ReadUucpLock(m_locks.Path(), m_pty.SlavePath());
        EXPECT_EQ(holder.state, State::Live);
        EXPECT_EQ(holder.pid, ::getpid());

        lock.Release();
        EXPECT_FALSE(lock.IsHeld());
        EXPECT_FALSE(fs::exists(fs::symlink_status(LockFile())));

        ASSERT_TRUE(lock.Take(m_locks.Path(), m_pty.SlavePath()));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(LockFile()))) << "the destructor releases";
}

struct ExistingLockCase {
    const char* name;
    // What lies under the lock's name, given a running and an ended process.
    std::function<void(const fs::path& file, pid_t live, pid_t dead)> make;
    bool taken;
    State state; // what the lock said, when it held
};

void PrintTo(const ExistingLockCase& c, std::ostream* out) {
    *out << c.name;
}

class UucpLockExisting : public UucpLockTest,
                         public testing::WithParamInterface<ExistingLockCase> {};

TEST_P(UucpLockExisting, LiveOrUnreadableLocksHoldAndStaleOnesGo) {
    const ExistingLockCase& c = GetParam();
    ChildProcess live = Sleeper();
    const pid_t dead = DeadPid();
    c.make(LockFile(), live.Pid(), dead);
    const bool plainFile = fs::is_regular_file(fs::symlink_status(LockFile()));
    const std::string before = plainFile ? ReadFileBytes(LockFile()) : "";

    UucpLock lock;
    EXPECT_EQ(lock.Take(m_locks.Path(), m_pty.SlavePath()), c.taken);

    if (c.taken) {
        EXPECT_TRUE(lock.IsHeld());
        EXPECT_EQ(ReadFileBytes(LockFile()), LockText(::getpid()));
        return;
    }
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(lock.Holder().state, c.state);
    EXPECT_EQ(lock.Holder().file, LockFile());
    if (c.state == State::Live) {
        EXPECT_EQ(lock.Holder().pid, live.Pid());
    }
    // Not ours and not stale: left exactly as it was.
    EXPECT_TRUE(fs::exists(fs::symlink_status(LockFile())));
    if (plainFile) {
        EXPECT_EQ(ReadFileBytes(LockFile()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Locks, UucpLockExisting,
    testing::Values(
        ExistingLockCase{
            "LiveProcess",
            [](const fs::path& f, pid_t live, pid_t) { WriteFileBytes(f, LockText(live)); }, false,
            State::Live},
        ExistingLockCase{"LiveWithoutPadding",
                         [](const fs::path& f, pid_t live, pid_t) {
                             WriteFileBytes(f, std::to_string(live) + "\n");
                         },
                         false, State::Live},
        ExistingLockCase{"LiveInBinary",
                         [](const fs::path& f, pid_t live, pid_t) {
                             const std::int32_t pid = live;
                             WriteFileBytes(
                                 f, std::string(reinterpret_cast<const char*>(&pid), sizeof pid));
                         },
                         false, State::Live},
        ExistingLockCase{
            "StaleIsReplaced",
            [](const fs::path& f, pid_t, pid_t dead) { WriteFileBytes(f, LockText(dead)); }, true,
            State::Free},
        ExistingLockCase{"Empty", [](const fs::path& f, pid_t, pid_t) { WriteFileBytes(f, ""); },
                         false, State::Unreadable},
        ExistingLockCase{
            "Garbage", [](const fs::path& f, pid_t, pid_t) { WriteFileBytes(f, "modem in use\n"); },
            false, State::Unreadable},
        // Pid 0 (or -1) would make a liveness check signal whole process groups.
        ExistingLockCase{"PidZero",
                         [](const fs::path& f, pid_t, pid_t) { WriteFileBytes(f, LockText(0)); },
                         false, State::Unreadable},
        ExistingLockCase{"Folder", [](const fs::path& f, pid_t, pid_t) { fs::create_directory(f); },
                         false, State::Unreadable}),
    [](const testing::TestParamInfo<ExistingLockCase>& info) { return info.param.name; });

// A symbolic link planted under the lock's name is neither read through, written through nor
// removed.
TEST_F(UucpLockTest, PlantedSymlinkIsNeverFollowed) {
    const TempDir elsewhere;
    const fs::path victim = elsewhere / "victim";
    const std::string content = LockText(DeadPid()); // stale, were it read through the link
    WriteFileBytes(victim, content);
    fs::create_symlink(victim, LockFile());

    UucpLock lock;
    EXPECT_FALSE(lock.Take(m_locks.Path(), m_pty.SlavePath()));
    EXPECT_EQ(lock.Holder().state, State::Unreadable);
    EXPECT_TRUE(fs::is_symlink(LockFile()));
    EXPECT_EQ(ReadFileBytes(victim), content);
}

TEST_F(UucpLockTest, MissingOrUnwritableLockFolderIsNoError) {
    UucpLock missing;
    EXPECT_TRUE(missing.Take(m_locks / "no-such-folder", m_pty.SlavePath()));
    EXPECT_FALSE(missing.IsHeld());

    // The folder belongs to someone else and only lets this user look.
    fs::permissions(m_locks.Path(), fs::perms(0755));
    const fs::path device = m_pty.SlavePath();
    const fs::path folder = m_locks.Path();
    if (::geteuid() != 0) {
        fs::permissions(m_locks.Path(), fs::perms(0555));
    }
    const int status = AsUnprivilegedUser([&] {
        UucpLock lock;
        return lock.Take(folder, device) && !lock.IsHeld() ? 0 : 1;
    });
    fs::permissions(m_locks.Path(), fs::perms(0700));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::is_empty(m_locks.Path()));
}

// Someone removed our lock and another program took the port: releasing must not take its
// lock away.
TEST_F(UucpLockTest, ReleaseLeavesALockThatIsNoLongerOurs) {
    ChildProcess other = Sleeper();
    UucpLock lock;
    ASSERT_TRUE(lock.Take(m_locks.Path(), m_pty.SlavePath()));
    fs::remove(LockFile());
    WriteFileBytes(LockFile(), LockText(other.Pid()));

    lock.Release();

    EXPECT_EQ(ReadFileBytes(LockFile()), LockText(other.Pid()));
}

// A program that ends through exit() without closing the port still removes its lock; one
// that is killed leaves a stale lock, which the next taker removes.
TEST_F(UucpLockTest, ExitRemovesTheLockAndACrashLeavesAStaleOne) {
    const fs::path folder = m_locks.Path();
    const fs::path device = m_pty.SlavePath();
    const auto holder = [&folder, &device](const bool exitAfterRelease) {
        return [&folder, &device, exitAfterRelease](const ChildProcess::Channel& channel) {
            static UucpLock* const lock = new UucpLock; // never destroyed: only exit() cleans up
            channel.Send(lock->Take(folder, device) && lock->IsHeld() ? "held" : "not held");
            channel.AwaitRelease();
            if (exitAfterRelease) {
                std::exit(0);
            }
            return 0;
        };
    };

    {
        ChildProcess exiting(holder(true));
        ASSERT_EQ(exiting.ReadLine(), "held");
        EXPECT_EQ(ReadUucpLock(folder, device).pid, exiting.Pid());
        exiting.Release();
        EXPECT_EQ(exiting.Wait(), 0);
        EXPECT_EQ(ReadUucpLock(folder, device).state, State::Free);
    }

    ChildProcess crashing(holder(false));
    ASSERT_EQ(crashing.ReadLine(), "held");
    const pid_t crashed = crashing.Pid();
    EXPECT_EQ(ReadUucpLock(folder, device).state, State::Live);
    crashing.Kill();
    const LockHolder left = ReadUucpLock(folder, device);
    EXPECT_EQ(left.state, State::Stale);
    EXPECT_EQ(left.pid, crashed);

    UucpLock next;
    EXPECT_TRUE(next.Take(folder, device));
    EXPECT_EQ(ReadFileBytes(LockFile()), LockText(::getpid()));
}

} // namespace
} // namespace ledsign::link