// The history lists on the window: shown from the store, recalled and cleared by the
// operator's choice only, written when the window goes.

#include <QAbstractItemView>

#include "window_fixture.h"

namespace windowtest {
namespace {

std::filesystem::path HistoryFile(const std::filesystem::path& folder, int slot) {
    return folder / ("HistoryMsg" + std::to_string(slot) + ".ini");
}

class HistoryTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        WriteFile(HistoryFile(Folder(), 1), "HELLO-59\r\nWORLD-12\r\n");
        // Hand-edited: too long, lower case, bytes the sign cannot show.
        m_longLine = "abc{" + std::string(130, 'x') + "-34";
        m_oddLine = std::string("A\x01\xE9"
                                "B-77");
        WriteFile(HistoryFile(Folder(), 2), m_longLine + "\r\n" + m_oddLine + "\r\n");
    }

    // The operator picks an item with the arrow keys, as on a closed drop-down list.
    void PickWithKey(const char* list, Qt::Key key) { QTest::keyClick(&List(list), key); }

    std::string m_longLine;
    std::string m_oddLine;
};

TEST_F(HistoryTest, ListsShowTheFilesWithoutRecallingAnything) {
    OpenWindow();
    EXPECT_EQ(Items("ComboBox1"), (std::vector<QString>{"HELLO-59", "WORLD-12", kClearItem}));
    EXPECT_EQ(List("ComboBox1").currentText(), "HELLO-59");
    EXPECT_EQ(Items("ComboBox2")[1], "A\\x01\\xE9B-77"); // shown readably
    EXPECT_EQ(Items("ComboBox3"), std::vector<QString>{kClearItem});
    EXPECT_TRUE(Editor("RichEdit1").toPlainText().isEmpty());
    EXPECT_EQ(Slider("TrackBar1").value(), 1);
    EXPECT_EQ(Slider("TrackBar2").value(), 1);
}

TEST_F(HistoryTest, ChoosingAnEntryRecallsItIntoItsSlot) {
    OpenWindow();
    PickWithKey("ComboBox1", Qt::Key_Down); // WORLD-12
    EXPECT_EQ(Editor("RichEdit1").toPlainText(), "WORLD");
    EXPECT_EQ(Slider("TrackBar1").value(), 2); // speed: the last digit
    EXPECT_EQ(Slider("TrackBar2").value(), 1); // luminance: the one before
    EXPECT_EQ(Label("Label26").text(), "2");
    EXPECT_EQ(Label("Label22").text(), "5");

    PickWithKey("ComboBox1", Qt::Key_Up); // HELLO-59
    EXPECT_EQ(Editor("RichEdit1").toPlainText(), "HELLO");
    EXPECT_EQ(Label("Label26").text(), "9");
    EXPECT_EQ(Label("Label1").text(), "5");

    // Choosing the item already shown recalls it again.
    QTest::keyClicks(&Editor("RichEdit1"), "x");
    Slider("TrackBar1").setValue(3);
    emit List("ComboBox1").activated(List("ComboBox1").currentIndex());
    EXPECT_EQ(Editor("RichEdit1").toPlainText(), "HELLO");
    EXPECT_EQ(Slider("TrackBar1").value(), 9);
}

TEST_F(HistoryTest, RecallOfAHandEditedEntryIsCleanedAndCut) {
    OpenWindow();
    emit List("ComboBox2").activated(0);
    EXPECT_EQ(Editor("RichEdit2").toPlainText(), "ABC" + QString(117, QChar('X')));
    EXPECT_EQ(Label("Label23").text(), "120");
    EXPECT_EQ(Label("Label11").text(), "4");
    EXPECT_EQ(Label("Label6").text(), "3");
    // The store keeps the bytes as they were.
    CloseAndDestroyWindow();
    EXPECT_EQ(ReadFile(HistoryFile(Folder(), 2)), m_longLine + "\r\n" + m_oddLine + "\r\n");
}

TEST_F(WindowTest, RecallDropsANoBreakSpaceLikeAnyByteOutsideTheSet) {
    WriteFile(HistoryFile(Folder(), 3), "A\xA0"
                                        "B-11\r\n");
    OpenWindow();
    emit List("ComboBox3").activated(0);
    EXPECT_EQ(Editor("RichEdit3").SignText(), "AB"); // not "A B"
    EXPECT_EQ(Label("Label51").text(), "2");
}

TEST_F(WindowTest, ListShowsTheStartOfAVeryLongEntryAndKeepsItWhole) {
    const std::string huge = std::string(300'000, 'H') + "-12";
    WriteFile(HistoryFile(Folder(), 4), huge + "\r\n");
    OpenWindow();
    EXPECT_EQ(Items("ComboBox4")[0], QString(200, QChar('H')) + QChar(0x2026));
    CloseAndDestroyWindow();
    EXPECT_EQ(ReadFile(HistoryFile(Folder(), 4)), huge + "\r\n");
}

TEST_F(HistoryTest, ClearItemOfAnyListEmptiesAllEightAndLeavesTheSlotsAlone) {
    OpenWindow();
    PickWithKey("ComboBox1", Qt::Key_Down); // WORLD-12 into slot 1
    PickWithKey("ComboBox2", Qt::Key_End);  // the clear item of list 2
    for (int n = 1; n <= 8; ++n) {
        const std::string list = "ComboBox" + std::to_string(n);
        EXPECT_EQ(Items(list.c_str()), std::vector<QString>{kClearItem}) << list;
        EXPECT_EQ(List(list.c_str()).currentIndex(), 0) << list;
    }
    EXPECT_EQ(Editor("RichEdit1").toPlainText(), "WORLD");
    EXPECT_EQ(Slider("TrackBar1").value(), 2);

    // The clear item of a list that holds nothing else, chosen again.
    emit List("ComboBox3").activated(0);
    EXPECT_EQ(Items("ComboBox3"), std::vector<QString>{kClearItem});

    CloseAndDestroyWindow();
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(ReadFile(HistoryFile(Folder(), n)), "") << n;
        EXPECT_TRUE(std::filesystem::exists(HistoryFile(Folder(), n))) << n;
    }
}

TEST_F(HistoryTest, ChoiceThroughTheOpenListRecalls) {
    OpenWindow();
    QComboBox& list = List("ComboBox1");
    list.showPopup();
    QAbstractItemView* view = list.view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    view->setCurrentIndex(view->model()->index(1, 0));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(Editor("RichEdit1").toPlainText(), "WORLD");
}

TEST_F(WindowTest, ExitWritesTheEightFilesEvenWhenNothingChanged) {
    OpenWindow();
    CloseAndDestroyWindow();
    for (int n = 1; n <= 8; ++n) {
        EXPECT_TRUE(std::filesystem::exists(HistoryFile(Folder(), n))) << n;
        EXPECT_EQ(ReadFile(HistoryFile(Folder(), n)), "") << n;
    }
}

TEST_F(WindowTest, UnreadableHistoryFileIsReportedOnceAndLeftAlone) {
    std::filesystem::create_directory(HistoryFile(Folder(), 3));
    WriteFile(HistoryFile(Folder(), 4), "KEEP-11\r\n");
    OpenWindow();
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].kind, editor::MessageKind::Error);
    EXPECT_EQ(m_messages[0].caption, "Plenvo LED Editor");
    EXPECT_TRUE(m_messages[0].text.contains("HistoryMsg3.ini"));
    EXPECT_EQ(Items("ComboBox3"), std::vector<QString>{kClearItem});
    EXPECT_EQ(Items("ComboBox4"), (std::vector<QString>{"KEEP-11", kClearItem}));
    EXPECT_TRUE(Timer().isActive());

    CloseAndDestroyWindow();
    EXPECT_TRUE(std::filesystem::is_directory(HistoryFile(Folder(), 3)));
    EXPECT_EQ(ReadFile(HistoryFile(Folder(), 4)), "KEEP-11\r\n");
    EXPECT_EQ(m_messages.size(), 1u);
}

} // namespace
} // namespace windowtest
