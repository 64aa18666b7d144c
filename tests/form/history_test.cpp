// The history lists of the form: shown from the files, recalled and cleared by the operator's
// choice only, recorded by a download, written at the end; one writer per history folder.

#include <chrono>
#include <thread>

#include "form_fixture.h"
#include "history/file_system.h"
#include "history/folder_lock.h"

namespace ledsign::form_test {
namespace {

class HistoryTest : public FormTest {
protected:
    void SetUp() override {
        WriteFileBytes(HistoryFile(1), "HELLO-59\r\nWORLD-12\r\n");
        // Hand-edited: too long, lower case, bytes the sign cannot show.
        m_longLine = "abc{" + std::string(130, 'x') + "-34";
        m_oddLine = std::string("A\x01\xE9"
                                "B-77");
        WriteFileBytes(HistoryFile(2), m_longLine + "\r\n" + m_oddLine + "\r\n");
    }

    std::string m_longLine;
    std::string m_oddLine;
};

TEST_F(HistoryTest, ListsShowTheFilesReadablyWithoutRecallingAnything) {
    Start();
    EXPECT_EQ(view.Items(1), (std::vector<std::string>{"HELLO-59", "WORLD-12", kClearItem}));
    EXPECT_EQ(view.slots[1].shown, 0);
    EXPECT_EQ(view.Items(2)[1], "A\\x01\\xE9B-77");
    EXPECT_EQ(view.Items(3), std::vector<std::string>{kClearItem});
    EXPECT_EQ(view.slots[3].shown, 0);
    EXPECT_EQ(view.Text(1), "");
    EXPECT_EQ(view.SpeedOf(1), 1);
    EXPECT_EQ(view.LuminanceOf(1), 1);
}

// Every slot by its own list: it recalls into its editor and its levels, whose counter and
// values follow; its clear item empties all eight lists and leaves every slot as it is.
class RecallTest : public FormTest, public testing::WithParamInterface<int> {};

TEST_P(RecallTest, ChoosingAnEntryRecallsItAndTheClearItemClearsEveryList) {
    const int slot = GetParam();
    for (int n = 1; n <= 8; ++n) {
        WriteFileBytes(HistoryFile(n), "HELLO-59\r\nWORLD-12\r\n");
    }
    Start();

    view.Choose(slot, 1); // WORLD-12
    EXPECT_EQ(view.Text(slot), "WORLD");
    EXPECT_EQ(view.slots[slot].caret, 0u);
    EXPECT_EQ(view.slots[slot].counter, 5u);
    EXPECT_EQ(view.SpeedOf(slot), 2);     // the last digit
    EXPECT_EQ(view.LuminanceOf(slot), 1); // the one before
    EXPECT_EQ(view.slots[slot].shown, 1);

    view.Choose(slot, 0); // HELLO-59
    EXPECT_EQ(view.Text(slot), "HELLO");
    EXPECT_EQ(view.SpeedOf(slot), 9);
    EXPECT_EQ(view.LuminanceOf(slot), 5);

    // The item already shown, chosen again, is recalled again.
    view.Type(slot, "x");
    view.MoveSlider(slot, Level::Speed, 3);
    view.Choose(slot, 0);
    EXPECT_EQ(view.Text(slot), "HELLO");
    EXPECT_EQ(view.SpeedOf(slot), 9);

    view.Choose(slot, 2); // the clear item
    for (int list = 1; list <= 8; ++list) {
        EXPECT_EQ(view.Items(list), std::vector<std::string>{kClearItem}) << list;
        EXPECT_EQ(view.slots[list].shown, 0) << list;
    }
    EXPECT_EQ(view.Text(slot), "HELLO");
    EXPECT_EQ(view.SpeedOf(slot), 9);
    EXPECT_EQ(view.LuminanceOf(slot), 5);

    // The clear item of a list that holds nothing else, chosen again; an item that is not
    // there changes nothing.
    view.Choose(slot, 0);
    EXPECT_EQ(view.Items(slot), std::vector<std::string>{kClearItem});
    view.Choose(slot, 3);
    EXPECT_EQ(view.slots[slot].shown, 0);
    EXPECT_EQ(view.Text(slot), "HELLO");

    Stop();
    for (int n = 1; n <= 8; ++n) {
        EXPECT_TRUE(std::filesystem::exists(HistoryFile(n))) << n;
        EXPECT_EQ(ReadFileBytes(HistoryFile(n)), "") << n;
    }
}

INSTANTIATE_TEST_SUITE_P(EverySlot, RecallTest, testing::Range(1, 9),
                         [](const auto& info) { return "Slot" + std::to_string(info.param); });

TEST_F(HistoryTest, RecallOfAHandEditedEntryIsCleanedAndCutAndTheFileKeepsItsBytes) {
    Start();
    view.Choose(2, 0);
    EXPECT_EQ(view.Text(2), "ABC" + std::string(117, 'X'));
    EXPECT_EQ(view.slots[2].counter, 120u);
    EXPECT_EQ(view.SpeedOf(2), 4);
    EXPECT_EQ(view.LuminanceOf(2), 3);

    view.Choose(2, 1);
    EXPECT_EQ(view.Text(2), "AB"); // 0x01 and 0xE9 dropped
    EXPECT_EQ(view.SpeedOf(2), 7);

    Stop();
    EXPECT_EQ(ReadFileBytes(HistoryFile(2)), m_longLine + "\r\n" + m_oddLine + "\r\n");
}

TEST_F(FormTest, ListShowsTheStartOfAVeryLongEntryAndKeepsItWhole) {
    const std::string huge = std::string(300'000, 'H') + "-12";
    WriteFileBytes(HistoryFile(4), huge + "\r\n");
    Start();
    EXPECT_EQ(view.Items(4)[0], std::string(200, 'H') + "\u2026");
    Stop();
    EXPECT_EQ(ReadFileBytes(HistoryFile(4)), huge + "\r\n");
}

// A download records each slot at the top of its list, and each list keeps showing the item
// it showed.
TEST_F(HistoryTest, DownloadRecordsEverySlotAndTheListsKeepTheirChoice) {
    Start();
    view.Choose(1, 1); // WORLD-12 shown in list 1
    view.MoveSlider(1, Level::Speed, 3);
    view.ClickDownload();
    ASSERT_EQ(view.Texts(), std::vector<std::string>{"Download OK!"});

    EXPECT_EQ(view.Items(1),
              (std::vector<std::string>{"WORLD-13", "HELLO-59", "WORLD-12", kClearItem}));
    EXPECT_EQ(view.slots[1].shown, 2); // still WORLD-12
    EXPECT_EQ(view.Items(5), (std::vector<std::string>{"-11", kClearItem}));
    EXPECT_EQ(view.slots[5].shown, 1); // still the clear item

    // Again, unchanged: nothing new.
    view.ClickDownload();
    EXPECT_EQ(view.Items(1).size(), 4u);

    Stop();
    EXPECT_EQ(ReadFileBytes(HistoryFile(1)), "WORLD-13\r\nHELLO-59\r\nWORLD-12\r\n");
    EXPECT_EQ(ReadFileBytes(HistoryFile(8)), "-11\r\n");
}

TEST_F(FormTest, UnreadableHistoryFileIsReportedOnceAndLeftAlone) {
    std::filesystem::create_directory(HistoryFile(3));
    WriteFileBytes(HistoryFile(4), "KEEP-11\r\n");
    Start();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].message.kind, form::MessageKind::Error);
    EXPECT_EQ(view.messages[0].message.caption, kTitle);
    EXPECT_NE(view.messages[0].message.text.find("HistoryMsg3.ini"), std::string::npos);
    EXPECT_EQ(view.Items(3), std::vector<std::string>{kClearItem});
    EXPECT_EQ(view.Items(4), (std::vector<std::string>{"KEEP-11", kClearItem}));
    EXPECT_TRUE(view.idleTimerRunning);

    Stop();
    EXPECT_TRUE(std::filesystem::is_directory(HistoryFile(3)));
    EXPECT_EQ(ReadFileBytes(HistoryFile(4)), "KEEP-11\r\n");
    EXPECT_EQ(view.messages.size(), 1u);
}

TEST_F(HistoryTest, EveryHistoryProblemIsToldInOneMessage) {
    using namespace std::string_literals;
    WriteFileBytes(HistoryFile(5), "A-11\r\nB\0C-22\r\n"s);
    std::filesystem::create_directory(HistoryFile(7));

    Start();
    ASSERT_EQ(view.messages.size(), 1u);
    const std::string& text = view.messages[0].message.text;
    EXPECT_NE(text.find("HistoryMsg7.ini"), std::string::npos) << text;
    EXPECT_NE(text.find("NUL"), std::string::npos) << text;
    EXPECT_NE(text.find("HistoryMsg5.ini"), std::string::npos) << text;
    EXPECT_NE(text.find("will not be kept"), std::string::npos) << text;
    EXPECT_EQ(text.find("HistoryMsg1.ini"), std::string::npos) << text;
    EXPECT_EQ(view.Items(5), (std::vector<std::string>{"A-11", "B", kClearItem}));

    Stop();
    EXPECT_EQ(ReadFileBytes(HistoryFile(5)), "A-11\r\nB\r\n");
    EXPECT_EQ(view.messages.size(), 1u);
}

#ifndef _WIN32
TEST_F(HistoryTest, HugeFileIsReportedAsUnreadableAndLeftUntouched) {
    // A sparse file of 64 GiB: no memory is taken for it, and it is never rewritten.
    const auto huge = HistoryFile(6);
    WriteFileBytes(huge, "BIG-11\r\n");
    std::filesystem::resize_file(huge, std::uintmax_t{64} << 30);
    const auto modified = std::filesystem::last_write_time(huge);

    Start();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].message.text.find("could not be read"), std::string::npos);
    EXPECT_NE(view.messages[0].message.text.find("HistoryMsg6.ini"), std::string::npos);
    EXPECT_EQ(view.Items(6), std::vector<std::string>{kClearItem});
    EXPECT_EQ(view.Items(1), (std::vector<std::string>{"HELLO-59", "WORLD-12", kClearItem}));

    Stop();
    EXPECT_EQ(std::filesystem::file_size(huge), std::uintmax_t{64} << 30);
    EXPECT_EQ(std::filesystem::last_write_time(huge), modified);
    EXPECT_EQ(ReadFileBytes(HistoryFile(1)), "HELLO-59\r\nWORLD-12\r\n");
}
#endif

// ---- One history folder, one writer ---------------------------------------------------------

TEST_F(HistoryTest, SecondCopyKeepsItsHistoryInMemoryAndWritesNoFile) {
    history::FolderLock firstCopy; // holds the folder as a running editor would
    ASSERT_EQ(firstCopy.TryLock(Folder()), history::LockStatus::Held);

    Start();
    ASSERT_EQ(view.messages.size(), 1u);
    const std::string& text = view.messages[0].message.text;
    EXPECT_EQ(view.messages[0].message.kind, form::MessageKind::Error);
    EXPECT_NE(text.find("memory only"), std::string::npos) << text;
    EXPECT_NE(text.find(Folder().string()), std::string::npos) << text;
    // The holder is named as its lock file says: here this test, as an editor.
    EXPECT_NE(text.find("(process " + std::to_string(history::platform::ThisProcessId()) +
                        "), which keeps it while it runs"),
              std::string::npos)
        << text;
    // Started normally, with the history as it was.
    EXPECT_EQ(view.Items(1), (std::vector<std::string>{"HELLO-59", "WORLD-12", kClearItem}));
    EXPECT_TRUE(view.idleTimerRunning);

    view.Choose(2, 2); // clears every list, in memory
    Stop();
    EXPECT_EQ(ReadFileBytes(HistoryFile(1)), "HELLO-59\r\nWORLD-12\r\n");
    EXPECT_EQ(ReadFileBytes(HistoryFile(2)), m_longLine + "\r\n" + m_oddLine + "\r\n");
    EXPECT_FALSE(std::filesystem::exists(HistoryFile(3)));
    EXPECT_EQ(view.messages.size(), 1u);
}

TEST_F(HistoryTest, FormHoldsItsFolderToTheEndAndRemovesInterruptedSaves) {
    // What saves killed half-way leave, beside names that only look alike.
    WriteFileBytes(Folder() / ".HistoryMsg1.ini.Q7wErT", "HALF");
    WriteFileBytes(Folder() / ".HistoryMsg8.ini.000000", "HALF");
    WriteFileBytes(Folder() / ".HistoryMsg1.ini.notes", "keep");
    WriteFileBytes(Folder() / "HistoryMsg1.ini.Q7wErT", "keep");

    Start();
    EXPECT_TRUE(view.messages.empty());
    EXPECT_FALSE(std::filesystem::exists(Folder() / ".HistoryMsg1.ini.Q7wErT"));
    EXPECT_FALSE(std::filesystem::exists(Folder() / ".HistoryMsg8.ini.000000"));
    EXPECT_EQ(ReadFileBytes(Folder() / ".HistoryMsg1.ini.notes"), "keep");
    EXPECT_EQ(ReadFileBytes(Folder() / "HistoryMsg1.ini.Q7wErT"), "keep");

    history::FolderLock other;
    EXPECT_EQ(other.TryLock(Folder()), history::LockStatus::Busy);
    view.Close();
    EXPECT_EQ(other.TryLock(Folder()), history::LockStatus::Busy); // closed, not yet saved
    form->End();
    EXPECT_EQ(other.TryLock(Folder()), history::LockStatus::Held);
    EXPECT_EQ(ReadFileBytes(HistoryFile(1)), "HELLO-59\r\nWORLD-12\r\n");
}

TEST_F(HistoryTest, ShortHolderIsWaitedForAtStart) {
    // A sender records a download: it holds the folder for a moment while the editor starts.
    history::FolderLock sender;
    ASSERT_EQ(sender.TryLock(Folder()), history::LockStatus::Held);
    std::thread done([&sender] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sender.Release();
    });
    Start();
    done.join();
    EXPECT_TRUE(view.messages.empty());
    history::FolderLock other;
    EXPECT_EQ(other.TryLock(Folder()), history::LockStatus::Busy); // the form holds it
}

// Works in `folder` while it lives.
class WorkingDirectory final {
public:
    explicit WorkingDirectory(const std::filesystem::path& folder) {
        std::filesystem::current_path(folder);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    ~WorkingDirectory() { std::filesystem::current_path(m_before); }

private:
    std::filesystem::path m_before = std::filesystem::current_path();
};

// Without a folder of its own the form never falls back to the working directory, though
// history files lie there.
TEST_F(HistoryTest, WithoutItsFolderNoHistoryFileIsReadOrWritten) {
    {
        const WorkingDirectory inFolder(Folder());
        Start("."); // not absolute: the executable's folder was not found
        for (int list = 1; list <= 8; ++list) {
            EXPECT_EQ(view.Items(list), std::vector<std::string>{kClearItem}) << list;
        }
        view.ClickDownload();
        Stop();
    }
    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_NE(view.messages[0].message.text.find("cannot be kept"), std::string::npos)
        << view.messages[0].message.text;
    EXPECT_EQ(view.messages[1].message.text, "Download OK!");
    EXPECT_EQ(ReadFileBytes(HistoryFile(1)), "HELLO-59\r\nWORLD-12\r\n");
    for (int slot = 3; slot <= 8; ++slot) {
        EXPECT_FALSE(std::filesystem::exists(HistoryFile(slot))) << slot;
    }
    EXPECT_FALSE(std::filesystem::exists(Folder() / history::kLockFileName));
}

} // namespace
} // namespace ledsign::form_test