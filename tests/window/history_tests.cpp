// The history lists on the window: shown from the store, recalled and cleared by the
// operator's choice only, written when the window goes.

#include <chrono>
#include <thread>

#include <QAbstractItemView>

#include "history/folder_lock.h"
#include "window_fixture.h"

namespace windowtest {
namespace {

// Joins the slot number into the file name, so slot 3 gives `folder/HistoryMsg3.ini`; some tests
// create a directory at this path instead of a file.
std::filesystem::path HistoryFile(const std::filesystem::path& folder, int slot) {
    return folder / ("HistoryMsg" + std::to_string(slot) + ".ini");
}

// Seeds slots 1 and 2 before every test and leaves slots 3 to 8 with no file, so the other lists
// start with only the clear item.
class HistoryTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Each line ends in CRLF and in a dash and two digits; in "HELLO-59" the last digit 9 is
        // the speed and the 5 before it is the luminance.
        WriteFileBytes(HistoryFile(Folder(), 1), "HELLO-59\r\nWORLD-12\r\n");
        // Hand-edited: too long, lower case, bytes the sign cannot show.
        m_longLine = "abc{" + std::string(130, 'x') + "-34";
        // The literal is split because a hex escape takes in every hex digit after it, and "B" is
        // one; written as one piece, `\xE9B` would be a single out-of-range escape.
        m_oddLine = std::string("A\x01\xE9"
                                "B-77");
        // Slot 2 holds the long line first (index 0) and the odd line second (index 1).
        WriteFileBytes(HistoryFile(Folder(), 2), m_longLine + "\r\n" + m_oddLine + "\r\n");
    }

    // The operator picks an item with the arrow keys, as on a closed drop-down list.
    void PickWithKey(const char* list, Qt::Key key) { QTest::keyClick(&List(list), key); }

    // Kept so that later checks can compare the file's bytes with exactly what was seeded.
    std::string m_longLine;
    std::string m_oddLine;
};

TEST_F(HistoryTest, ListsShowTheFilesWithoutRecallingAnything) {
    OpenWindow();
    EXPECT_EQ(Items("ComboBox1"), (std::vector<QString>{"HELLO-59", "WORLD-12", kClearItem}));
    EXPECT_EQ(List("ComboBox1").currentText(), "HELLO-59");
    // Bytes outside the sign's set appear as literal backslash escapes, so this item is plain text
    // with backslashes in it, not the raw bytes.
    EXPECT_EQ(Items("ComboBox2")[1], "A\\x01\\xE9B-77"); // shown readably
    EXPECT_EQ(Items("ComboBox3"), std::vector<QString>{kClearItem});
    // Opening only fills the lists: no editor receives an entry, and the sliders stay at their
    // starting value of 1.
    EXPECT_TRUE(Editor("RichEdit1").toPlainText().isEmpty());
    EXPECT_EQ(Slider("TrackBar1").value(), 1);
    EXPECT_EQ(Slider("TrackBar2").value(), 1);
}

TEST_F(HistoryTest, ChoosingAnEntryRecallsItIntoItsSlot) {
    OpenWindow();
    // Down on a closed list moves to index 1 and counts as a choice, so WORLD-12 is recalled
    // without the list being opened.
    PickWithKey("ComboBox1", Qt::Key_Down); // WORLD-12
    EXPECT_EQ(Editor("RichEdit1").toPlainText(), "WORLD");
    EXPECT_EQ(Slider("TrackBar1").value(), 2); // speed: the last digit
    EXPECT_EQ(Slider("TrackBar2").value(), 1); // luminance: the one before
    // Label26 shows slot 1's speed and Label22 counts the five characters of WORLD.
    EXPECT_EQ(Label("Label26").text(), "2");
    EXPECT_EQ(Label("Label22").text(), "5");

    PickWithKey("ComboBox1", Qt::Key_Up); // HELLO-59
    EXPECT_EQ(Editor("RichEdit1").toPlainText(), "HELLO");
    EXPECT_EQ(Label("Label26").text(), "9");
    // Label1 is slot 1's luminance label, the 5 in HELLO-59.
    EXPECT_EQ(Label("Label1").text(), "5");

    // Choosing the item already shown recalls it again.
    QTest::keyClicks(&Editor("RichEdit1"), "x");
    Slider("TrackBar1").setValue(3);
    // The index does not change here, so only the `activated` signal can bring HELLO back over the
    // typed "x" and the moved slider.
    emit List("ComboBox1").activated(List("ComboBox1").currentIndex());
    EXPECT_EQ(Editor("RichEdit1").toPlainText(), "HELLO");
    EXPECT_EQ(Slider("TrackBar1").value(), 9);
}

TEST_F(HistoryTest, RecallOfAHandEditedEntryIsCleanedAndCut) {
    OpenWindow();
    emit List("ComboBox2").activated(0);
    // Traced: "abc{" plus 130 x's is upper-cased, the brace is dropped, and the result is cut to
    // 120 characters, which leaves "ABC" and 117 X's.
    EXPECT_EQ(Editor("RichEdit2").toPlainText(), "ABC" + QString(117, QChar('X')));
    EXPECT_EQ(Label("Label23").text(), "120");
    // For "-34", the speed 4 goes to Label11 and the luminance 3 to Label6, the value labels of
    // slot 2.
    EXPECT_EQ(Label("Label11").text(), "4");
    EXPECT_EQ(Label("Label6").text(), "3");
    // The store keeps the bytes as they were.
    CloseAndDestroyWindow();
    // The window writes every history file as it goes, yet slot 2 comes back byte for byte, with
    // the lower case, the brace and the odd bytes intact.
    EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), 2)), m_longLine + "\r\n" + m_oddLine + "\r\n");
}

TEST_F(WindowTest, RecallDropsANoBreakSpaceLikeAnyByteOutsideTheSet) {
    // Split for the same hex-escape reason as above: `\xA0B` would otherwise be read as one
    // escape.
    WriteFileBytes(HistoryFile(Folder(), 3), "A\xA0"
                                             "B-11\r\n");
    OpenWindow();
    emit List("ComboBox3").activated(0);
    EXPECT_EQ(Editor("RichEdit3").SignText(), "AB"); // not "A B"
    // Label51 counts RichEdit3's characters: "AB" is 2.
    EXPECT_EQ(Label("Label51").text(), "2");
}

TEST_F(WindowTest, ListShowsTheStartOfAVeryLongEntryAndKeepsItWhole) {
    const std::string huge = std::string(300'000, 'H') + "-12";
    WriteFileBytes(HistoryFile(Folder(), 4), huge + "\r\n");
    OpenWindow();
    // The item shows the first 200 characters followed by an ellipsis (U+2026), while the list
    // keeps the whole 300,003-character entry.
    EXPECT_EQ(Items("ComboBox4")[0], QString(200, QChar('H')) + QChar(0x2026));
    CloseAndDestroyWindow();
    EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), 4)), huge + "\r\n");
}

TEST_F(HistoryTest, ClearItemOfAnyListEmptiesAllEightAndLeavesTheSlotsAlone) {
    OpenWindow();
    PickWithKey("ComboBox1", Qt::Key_Down); // WORLD-12 into slot 1
    // End jumps to the last item of the closed list, which is always the clear item.
    PickWithKey("ComboBox2", Qt::Key_End);  // the clear item of list 2
    for (int n = 1; n <= 8; ++n) {
        const std::string list = "ComboBox" + std::to_string(n);
        EXPECT_EQ(Items(list.c_str()), std::vector<QString>{kClearItem}) << list;
        EXPECT_EQ(List(list.c_str()).currentIndex(), 0) << list;
    }
    // The clear item empties the lists, but slot 1 keeps the WORLD text and speed 2 that were
    // recalled before it.
    EXPECT_EQ(Editor("RichEdit1").toPlainText(), "WORLD");
    EXPECT_EQ(Slider("TrackBar1").value(), 2);

    // The clear item of a list that holds nothing else, chosen again.
    emit List("ComboBox3").activated(0);
    // In a list that holds only the clear item, choosing it again still leaves just that one item.
    EXPECT_EQ(Items("ComboBox3"), std::vector<QString>{kClearItem});

    CloseAndDestroyWindow();
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), n)), "") << n;
        // After a clear, each of the eight files is written empty rather than deleted.
        EXPECT_TRUE(std::filesystem::exists(HistoryFile(Folder(), n))) << n;
    }
}

TEST_F(HistoryTest, ChoiceThroughTheOpenListRecalls) {
    OpenWindow();
    QComboBox& list = List("ComboBox1");
    list.showPopup();
    QAbstractItemView* view = list.view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    // Index 1 of the popup's model is WORLD-12, and Return on the open view is the choice that
    // recalls it.
    view->setCurrentIndex(view->model()->index(1, 0));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(Editor("RichEdit1").toPlainText(), "WORLD");
}

TEST_F(WindowTest, ExitWritesTheEightFilesEvenWhenNothingChanged) {
    OpenWindow();
    CloseAndDestroyWindow();
    for (int n = 1; n <= 8; ++n) {
        EXPECT_TRUE(std::filesystem::exists(HistoryFile(Folder(), n))) << n;
        EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), n)), "") << n;
    }
}

TEST_F(WindowTest, UnreadableHistoryFileIsReportedOnceAndLeftAlone) {
    // A directory under a history file's name cannot be read as one, which makes slot 3 the
    // unreadable file.
    std::filesystem::create_directory(HistoryFile(Folder(), 3));
    WriteFileBytes(HistoryFile(Folder(), 4), "KEEP-11\r\n");
    OpenWindow();
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].kind, editor::MessageKind::Error);
    EXPECT_EQ(m_messages[0].caption, "Plenvo LED Editor");
    EXPECT_TRUE(m_messages[0].text.contains("HistoryMsg3.ini"));
    EXPECT_EQ(Items("ComboBox3"), std::vector<QString>{kClearItem});
    EXPECT_EQ(Items("ComboBox4"), (std::vector<QString>{"KEEP-11", kClearItem}));
    // The running idle timer shows that the window finished starting despite the error.
    EXPECT_TRUE(Timer().isActive());

    CloseAndDestroyWindow();
    // The directory is neither replaced nor removed, and closing adds no second message.
    EXPECT_TRUE(std::filesystem::is_directory(HistoryFile(Folder(), 3)));
    EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), 4)), "KEEP-11\r\n");
    EXPECT_EQ(m_messages.size(), 1u);
}

// ---- One history folder, one writer ---------------------------------------------------------

// The history messages shown at start: errors that speak of the history.
std::vector<ShownMessage> HistoryMessages(const std::vector<ShownMessage>& messages) {
    // Keeps only errors whose text contains the lower-case word "history", since
    // `QString::contains` is case-sensitive by default, so other start-up messages do not count.
    std::vector<ShownMessage> found;
    for (const ShownMessage& message : messages) {
        if (message.kind == editor::MessageKind::Error && message.text.contains("history")) {
            found.push_back(message);
        }
    }
    return found;
}

TEST_F(HistoryTest, SecondCopyKeepsItsHistoryInMemoryAndWritesNoFile) {
    history::FolderLock firstCopy; // holds the folder as a running editor would
    // This lock lives until the end of the test, so the window never holds the folder.
    ASSERT_EQ(firstCopy.TryLock(Folder()), history::LockStatus::Held);

    OpenWindow();
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].kind, editor::MessageKind::Error);
    EXPECT_TRUE(m_messages[0].text.contains("memory only")) << m_messages[0].text.toStdString();
    EXPECT_TRUE(m_messages[0].text.contains(QString::fromStdString(Folder().string())));
    // The holder is named as its lock file says: here this test, as an editor.
    EXPECT_TRUE(m_messages[0].text.contains(
        QString::fromStdString("(process " + std::to_string(QCoreApplication::applicationPid()) +
                               "), which keeps it while it runs")))
        << m_messages[0].text.toStdString();
    // Opened normally, with the history as it was.
    EXPECT_EQ(Items("ComboBox1"), (std::vector<QString>{"HELLO-59", "WORLD-12", kClearItem}));
    EXPECT_TRUE(Timer().isActive());

    // Clearing changes the lists in memory only; the checks below show that no file changes.
    PickWithKey("ComboBox2", Qt::Key_End); // clears every list, in memory
    CloseAndDestroyWindow();
    EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), 1)), "HELLO-59\r\nWORLD-12\r\n");
    EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), 2)), m_longLine + "\r\n" + m_oddLine + "\r\n");
    // No file is created for slot 3, which had none.
    EXPECT_FALSE(std::filesystem::exists(HistoryFile(Folder(), 3)));
    EXPECT_EQ(m_messages.size(), 1u);
}

TEST_F(HistoryTest, EditorHoldsItsFolderForItsLifetimeAndRemovesInterruptedSaves) {
    // What saves killed half-way leave, beside names that only look alike.
    WriteFileBytes(Folder() / ".HistoryMsg1.ini.Q7wErT", "HALF");
    // The leftovers removed on opening start with a dot and end in a six-character suffix; the two
    // kept below differ in the suffix or the leading dot.
    WriteFileBytes(Folder() / ".HistoryMsg8.ini.000000", "HALF");
    WriteFileBytes(Folder() / ".HistoryMsg1.ini.notes", "keep");
    WriteFileBytes(Folder() / "HistoryMsg1.ini.Q7wErT", "keep");

    OpenWindow();
    EXPECT_TRUE(m_messages.empty());
    EXPECT_FALSE(std::filesystem::exists(Folder() / ".HistoryMsg1.ini.Q7wErT"));
    EXPECT_FALSE(std::filesystem::exists(Folder() / ".HistoryMsg8.ini.000000"));
    EXPECT_EQ(ReadFileBytes(Folder() / ".HistoryMsg1.ini.notes"), "keep");
    EXPECT_EQ(ReadFileBytes(Folder() / "HistoryMsg1.ini.Q7wErT"), "keep");

    history::FolderLock other;
    // While the window lives, a second lock on the folder is refused, and once the window is
    // destroyed the same lock is granted.
    EXPECT_EQ(other.TryLock(Folder()), history::LockStatus::Busy);
    CloseAndDestroyWindow();
    EXPECT_EQ(other.TryLock(Folder()), history::LockStatus::Held);
    EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), 1)), "HELLO-59\r\nWORLD-12\r\n");
}

TEST_F(HistoryTest, ShortHolderIsWaitedForAtStart) {
    // A sender records a download: it holds the folder for a moment while the editor starts.
    history::FolderLock sender;
    // The lock is released from another thread after 100 ms, so OpenWindow must wait at least that
    // long for the folder.
    ASSERT_EQ(sender.TryLock(Folder()), history::LockStatus::Held);
    std::thread done([&sender] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sender.Release();
    });
    OpenWindow();
    // Joined before the checks so that `sender` is no longer used once the test returns.
    done.join();
    EXPECT_TRUE(HistoryMessages(m_messages).empty());
    history::FolderLock other;
    EXPECT_EQ(other.TryLock(Folder()), history::LockStatus::Busy); // the editor holds it
}

// ---- Files that cannot be history -------------------------------------------------------------

TEST_F(HistoryTest, HugeFileIsReportedAsUnreadableAndLeftUntouched) {
    // A sparse file of 64 GiB: no memory is taken for it, and it is never rewritten.
    const auto huge = HistoryFile(Folder(), 6);
    WriteFileBytes(huge, "BIG-11\r\n");
    // 64 << 30 bytes is 68,719,476,736; extending the file with `resize_file` adds no written
    // data.
    std::filesystem::resize_file(huge, std::uintmax_t{64} << 30);
    // Read after the resize, so any rewrite at close would change this time.
    const auto modified = std::filesystem::last_write_time(huge);

    OpenWindow();
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_TRUE(m_messages[0].text.contains("could not be read"));
    EXPECT_TRUE(m_messages[0].text.contains("HistoryMsg6.ini"));
    EXPECT_EQ(Items("ComboBox6"), std::vector<QString>{kClearItem});
    EXPECT_EQ(Items("ComboBox1"), (std::vector<QString>{"HELLO-59", "WORLD-12", kClearItem}));

    CloseAndDestroyWindow();
    EXPECT_EQ(std::filesystem::file_size(huge), std::uintmax_t{64} << 30);
    EXPECT_EQ(std::filesystem::last_write_time(huge), modified);
    EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), 1)), "HELLO-59\r\nWORLD-12\r\n");
}

TEST_F(HistoryTest, EveryHistoryProblemIsToldInOneMessage) {
    using namespace std::string_literals;
    // The `s` suffix keeps the embedded NUL; a plain literal would stop at it and write only
    // "A-11\r\nB".
    WriteFileBytes(HistoryFile(Folder(), 5), "A-11\r\nB\0C-22\r\n"s);
    std::filesystem::create_directory(HistoryFile(Folder(), 7));

    OpenWindow();
    ASSERT_EQ(m_messages.size(), 1u);
    const QString& text = m_messages[0].text;
    EXPECT_TRUE(text.contains("HistoryMsg7.ini")) << text.toStdString();
    EXPECT_TRUE(text.contains("NUL")) << text.toStdString();
    EXPECT_TRUE(text.contains("HistoryMsg5.ini")) << text.toStdString();
    EXPECT_TRUE(text.contains("will not be kept")) << text.toStdString();
    EXPECT_FALSE(text.contains("HistoryMsg1.ini")) << text.toStdString();
    // The second line is cut at the NUL, so "B" is kept and "C-22" is lost.
    EXPECT_EQ(Items("ComboBox5"), (std::vector<QString>{"A-11", "B", kClearItem}));

    CloseAndDestroyWindow();
    // At close the cut line is written back, which is why the message says the rest "will not be
    // kept".
    EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), 5)), "A-11\r\nB\r\n");
    EXPECT_EQ(m_messages.size(), 1u);
}

// Works in `folder` while it lives.
class WorkingDirectory final {
public:
    // `m_before` is initialised before this body runs, so the old working directory is saved
    // before it changes.
    explicit WorkingDirectory(const std::filesystem::path& folder) {
        std::filesystem::current_path(folder);
    }
    // Copying is deleted so that the old directory is restored exactly once.
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    ~WorkingDirectory() { std::filesystem::current_path(m_before); }

private:
    std::filesystem::path m_before = std::filesystem::current_path();
};

// Without a folder of its own the window never falls back to the working directory, though
// history files lie there.
TEST_F(HistoryTest, WithoutItsFolderNoHistoryFileIsReadOrWritten) {
    // The test builds the window itself, so it makes the COM1 link that OpenWindow would otherwise
    // make.
    m_line.emplace();
    std::filesystem::create_symlink(m_line->SlavePath(), Folder() / "COM1");
    {
        const WorkingDirectory inFolder(Folder());
        // Not an absolute folder: the executable's folder was not found.
        std::filesystem::create_directories(Folder() / "locks");
        // A relative "." stands for a folder that could not be found, even though the working
        // directory is the test folder, where the history files are.
        m_window = std::make_unique<TForm1>(std::filesystem::path("."), Folder() / "locks");
        for (int n = 1; n <= 8; ++n) {
            const std::string list = "ComboBox" + std::to_string(n);
            EXPECT_EQ(Items(list.c_str()), std::vector<QString>{kClearItem}) << list;
        }
        CloseAndDestroyWindow();
    }
    // Only history errors are counted, since the port may report others.
    const std::vector<ShownMessage> told = HistoryMessages(m_messages);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].text.contains("cannot be kept")) << told[0].text.toStdString();
    EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), 1)), "HELLO-59\r\nWORLD-12\r\n");
    // Slot 2 is seeded by SetUp, so the check starts at 3: none of these files appear in the
    // working directory.
    for (int n = 3; n <= 8; ++n) {
        EXPECT_FALSE(std::filesystem::exists(HistoryFile(Folder(), n))) << n;
    }
    // No lock file is made in the working directory either.
    EXPECT_FALSE(std::filesystem::exists(Folder() / history::kLockFileName));
}

} // namespace
} // namespace windowtest
