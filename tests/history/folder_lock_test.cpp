#include "history/folder_lock.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "history/history_file.h"
#include "other_process.h"
#include "support/temp_dir.h"
#include "test_files.h"

namespace {

using ledsign::history::FolderLock;
using ledsign::history::LockStatus;
using ledsign::history_test::Names;
using ledsign::history_test::OtherProcess;
using ledsign::history_test::ReadFileBytes;
using ledsign::history_test::WriteFileBytes;
using ledsign::test_support::TempDir;
using namespace std::chrono_literals;

TEST(FolderLock, SecondProcessCannotTakeItUntilTheHolderEnds) {
    const TempDir folder;
    OtherProcess other(folder.Path());
    ASSERT_TRUE(other.held());

    FolderLock lock;
    EXPECT_EQ(lock.TryLock(folder.Path()), LockStatus::Busy);
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_TRUE(lock.Folder().empty());

    other.Finish();
    EXPECT_EQ(lock.TryLock(folder.Path()), LockStatus::Held);
    EXPECT_TRUE(lock.IsHeld());
    EXPECT_EQ(lock.Folder(), folder.Path());

    // Now this process holds it, and a second process is the one refused.
    OtherProcess refused(folder.Path());
    EXPECT_FALSE(refused.held());
}

TEST(FolderLock, KilledHolderLeavesTheFolderFree) {
    const TempDir folder;
    OtherProcess other(folder.Path());
    ASSERT_TRUE(other.held());
    other.Kill();
    FolderLock lock;
    EXPECT_EQ(lock.TryLock(folder.Path()), LockStatus::Held);
}

TEST(FolderLock, WaitsForAHolderThatNeedsTheFolderForAMoment) {
    const TempDir folder;
    OtherProcess other(folder.Path(), 200ms);
    ASSERT_TRUE(other.held());
    FolderLock lock;
    EXPECT_EQ(lock.TryLockFor(folder.Path(), 20s), LockStatus::Held);
}

// The holder's own program, as it names itself in the lock file.
std::string HolderProgram() {
#ifdef _WIN32
    return std::filesystem::path(LEDSIGN_LOCK_HOLDER_PATH).filename().string();
#else
    return std::filesystem::read_symlink("/proc/self/exe").filename().string();
#endif
}

TEST(FolderLock, TheLockFileSaysWhoHoldsIt) {
    const TempDir folder;
    OtherProcess other(folder.Path());
    ASSERT_TRUE(other.held());
    FolderLock lock;
    ASSERT_EQ(lock.TryLock(folder.Path()), LockStatus::Busy);
    EXPECT_EQ(lock.Holder().processId, other.processId());
    EXPECT_EQ(lock.Holder().hold, ledsign::history::HoldFor::Run);
    EXPECT_EQ(lock.Holder().program, HolderProgram());
    EXPECT_EQ(ledsign::history::DescribeHolder(lock.Holder()),
              HolderProgram() + " (process " + std::to_string(other.processId()) +
                  "), which keeps it while it runs");

    // A holder that has ended names nobody any more.
    other.Finish();
    EXPECT_EQ(ReadFileBytes(folder / ledsign::history::kLockFileName), "");
    EXPECT_EQ(ledsign::history::DescribeHolder({}), "another program");
}

// Senders hold the folder while they save, which takes longer than the moment an editor is
// waited for; such a holder is waited for until it is done.
TEST(FolderLock, WaitsForAHolderThatSavesLongerThanThePatience) {
    const TempDir folder;
    OtherProcess saver(folder.Path(), 1500ms, ledsign::history::HoldFor::Save);
    ASSERT_TRUE(saver.held());
    FolderLock lock;
    EXPECT_EQ(lock.TryLockFor(folder.Path(), 100ms), LockStatus::Held);
}

TEST(FolderLock, StopsWaitingWhenTold) {
    const TempDir folder;
    OtherProcess saver(folder.Path(), 0ms, ledsign::history::HoldFor::Save);
    ASSERT_TRUE(saver.held());
    FolderLock lock;
    int asked = 0;
    EXPECT_EQ(lock.TryLockFor(folder.Path(), 20s, [&asked] { return ++asked == 3; }),
              LockStatus::Busy);
    EXPECT_EQ(asked, 3);
}

TEST(FolderLock, GivesUpWhenTheHolderStays) {
    const TempDir folder;
    OtherProcess other(folder.Path());
    ASSERT_TRUE(other.held());
    FolderLock lock;
    EXPECT_EQ(lock.TryLockFor(folder.Path(), 50ms), LockStatus::Busy);
}

TEST(FolderLock, OneHolderInAProcessToo) {
    const TempDir folder;
    std::optional<FolderLock> first(std::in_place);
    ASSERT_EQ(first->TryLock(folder.Path()), LockStatus::Held);
    FolderLock second;
    EXPECT_EQ(second.TryLock(folder.Path()), LockStatus::Busy);

    first->Release();
    EXPECT_FALSE(first->IsHeld());
    ASSERT_EQ(second.TryLock(folder.Path()), LockStatus::Held);

    // Moving hands the lock over; destroying the holder ends it.
    FolderLock moved(std::move(second));
    EXPECT_FALSE(second.IsHeld());
    EXPECT_TRUE(moved.IsHeld());
    EXPECT_EQ(first->TryLock(folder.Path()), LockStatus::Busy);
    { const FolderLock gone(std::move(moved)); }
    EXPECT_EQ(first->TryLock(folder.Path()), LockStatus::Held);
    first.reset();
    EXPECT_EQ(second.TryLock(folder.Path()), LockStatus::Held);

    // The lock file stays, hidden, so every later holder locks the same file.
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{ledsign::history::kLockFileName});
}

TEST(FolderLock, FailsWithoutAFolderOfItsOwn) {
    const TempDir folder;
    FolderLock lock;
    EXPECT_EQ(lock.TryLock(""), LockStatus::Failed);
    EXPECT_EQ(lock.TryLock("relative/folder"), LockStatus::Failed);
    EXPECT_EQ(lock.TryLock(folder.Path() / "gone"), LockStatus::Failed);
    EXPECT_FALSE(lock.IsHeld());
}

TEST(FolderLock, NeverFollowsALinkByTheLockFilesName) {
    FolderLock lock;
    const TempDir other;
    std::filesystem::create_directory(other / ledsign::history::kLockFileName);
    EXPECT_EQ(lock.TryLock(other.Path()), LockStatus::Failed);

    const TempDir folder;
    const TempDir elsewhere;
    if (!ledsign::history_test::MakeSymlink(elsewhere.Path() / "planted",
                                            folder / ledsign::history::kLockFileName)) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    EXPECT_EQ(lock.TryLock(folder.Path()), LockStatus::Failed);
    EXPECT_TRUE(Names(elsewhere.Path()).empty());
}

TEST(IsInterruptedSaveName, MatchesOnlyTheNamesASaveMakes) {
    for (const char* name :
         {".HistoryMsg1.ini.Ab3xYz", ".HistoryMsg8.ini.000000", ".HistoryMsg4.ini.zzzzzz"}) {
        EXPECT_TRUE(ledsign::history::IsInterruptedSaveName(name)) << name;
    }
    for (const char* name :
         {"HistoryMsg1.ini", "HistoryMsg1.ini.Ab3xYz", ".HistoryMsg0.ini.Ab3xYz",
          ".HistoryMsg9.ini.Ab3xYz", ".HistoryMsg10.ini.Ab3xYz", ".HistoryMsg1.ini.Ab3xY",
          ".HistoryMsg1.ini.Ab3xYz1", ".HistoryMsg1.ini.Ab3-Yz", ".HistoryMsg1.ini.Ab3 Yz",
          ".HistoryMsg1.ini.", ".HistoryMsg1.ini", ".HistoryMsg1.txt.Ab3xYz",
          ".historymsg1.ini.Ab3xYz", ".HistoryMsg.lock", "", "."}) {
        EXPECT_FALSE(ledsign::history::IsInterruptedSaveName(name)) << name;
    }
}

#ifdef _WIN32
// What a save killed half-way leaves: a temporary file by the name a save gives it, with the
// first part of the new bytes.
void KillASaveHalfWay(const std::filesystem::path& path) {
    static int count = 0;
    const std::string ending = count++ == 0 ? "Ab3xYz" : "000123";
    WriteFileBytes(path.parent_path() / ("." + path.filename().string() + "." + ending),
                   "A MESSAGE TOO LONG TO BE SA");
}
#else
// A save killed half-way, as a kill or a power cut would stop it: here the file-size limit
// ends the saving process by its signal in the middle of writing.
void KillASaveHalfWay(const std::filesystem::path& path) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const rlimit small{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &small);
        std::signal(SIGXFSZ, SIG_DFL);
        const std::vector<std::string> entries(1000, "A MESSAGE TOO LONG TO BE SAVED-59");
        ledsign::history::WriteHistoryFileAtomically(path, entries);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(WTERMSIG(status), SIGXFSZ);
}
#endif

TEST(RemoveInterruptedSaves, RemovesWhatKilledSavesLeftAndNothingElse) {
    const TempDir folder;
    const auto file = ledsign::history::HistoryFilePath(folder.Path(), 3);
    WriteFileBytes(file, "OLD-11\r\n");
    KillASaveHalfWay(file);
    KillASaveHalfWay(file);
    std::vector<std::string> names = Names(folder.Path());
    ASSERT_EQ(names.size(), 3U);
    EXPECT_EQ(names[2], "HistoryMsg3.ini");
    EXPECT_TRUE(ledsign::history::IsInterruptedSaveName(names[0])) << names[0];
    EXPECT_TRUE(ledsign::history::IsInterruptedSaveName(names[1])) << names[1];

    // Names a save never makes, a folder and a link by a save's name: all stay.
    const std::vector<std::string> kept{".HistoryMsg1.ini.Ab3xY", ".HistoryMsg9.ini.Ab3xYz",
                                        ".notes", "HistoryMsg1.ini.Ab3xYz", "HistoryMsg3.ini"};
    for (const std::string& name : kept) {
        if (name != "HistoryMsg3.ini") {
            WriteFileBytes(folder / name, "keep");
        }
    }
    std::filesystem::create_directory(folder / ".HistoryMsg2.ini.Folder");
    WriteFileBytes(folder / ".HistoryMsg2.ini.Folder" / "inside", "keep");
    const TempDir elsewhere;
    WriteFileBytes(elsewhere / "target", "keep");
    // (Where the system makes no symbolic links, the rest is tried without one.)
    const bool linked = ledsign::history_test::MakeSymlink(elsewhere / "target",
                                                           folder / ".HistoryMsg5.ini.LinkIt");

    // Only the holder of the folder may remove them: a save in progress owns its file.
    FolderLock lock;
    EXPECT_EQ(ledsign::history::RemoveInterruptedSaves(lock), 0U);
    EXPECT_EQ(Names(folder.Path()).size(), kept.size() + (linked ? 4 : 3));

    ASSERT_EQ(lock.TryLock(folder.Path()), LockStatus::Held);
    EXPECT_EQ(ledsign::history::RemoveInterruptedSaves(lock), 2U);
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {".HistoryMsg2.ini.Folder", ledsign::history::kLockFileName});
    if (linked) {
        expected.push_back(".HistoryMsg5.ini.LinkIt");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(folder.Path()), expected);
    EXPECT_EQ(ReadFileBytes(file), "OLD-11\r\n");
    EXPECT_EQ(ReadFileBytes(folder / ".HistoryMsg2.ini.Folder" / "inside"), "keep");
    EXPECT_EQ(ReadFileBytes(elsewhere / "target"), "keep");
}

} // namespace
