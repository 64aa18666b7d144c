// The Qt window hands every event of its controls to the form's handler of that control and
// shows what the form sets: editors and counters, sliders and value labels, the history lists
// and their choices, the port chooser and the idle timer. (What the handlers do is the form's,
// tested there.)

#include <QAbstractItemView>
#include <QCoreApplication>

#include "window_fixture.h"

namespace ledsign::window_test {
namespace {

// Each slot's controls by their names: an edit of its editor is cleaned and counted by its
// counter, each slider shows its position in its own value label.
TEST_F(WindowTest, EveryEditorAndSliderHandsItsChangesToTheForm) {
    OpenWindow();
    const char* counters[] = {"Label22", "Label23", "Label51", "Label52"};
    for (int n = 1; n <= 4; ++n) {
        SignEditor& editor = Editor(("RichEdit" + std::to_string(n)).c_str());
        editor.setPlainText(QString(n, QChar('a')) + "{");
        EXPECT_EQ(editor.toPlainText(), QString(n, QChar('A'))) << n;
        EXPECT_EQ(Label(counters[n - 1]).text(), QString::number(n)) << n;
    }
    // Speed and luminance of slot 1, 2, ...
    const char* valueLabels[] = {"Label26", "Label1", "Label11", "Label6",
                                 "Label9",  "Label4", "Label57", "Label58"};
    for (int n = 1; n <= 8; ++n) {
        const int position = n % 8 + 2;
        Slider(("TrackBar" + std::to_string(n)).c_str()).setValue(position);
        EXPECT_EQ(Label(valueLabels[n - 1]).text(), QString::number(position)) << n;
    }
    // A keystroke moves a slider as well.
    QTest::keyClick(&Slider("TrackBar2"), Qt::Key_Right);
    EXPECT_EQ(Label("Label1").text(), "5");
}

TEST_F(WindowTest, ListsShowTheFormsHistoryAndHandItTheOperatorsChoice) {
    for (int n = 1; n <= 8; ++n) {
        WriteFileBytes(Folder() / ("HistoryMsg" + std::to_string(n) + ".ini"),
                       "HELLO-59\r\nWORLD-12\r\nA\x01-77\r\n");
    }
    OpenWindow();
    EXPECT_EQ(Items("ComboBox1"),
              (std::vector<QString>{"HELLO-59", "WORLD-12", "A\\x01-77", kClearItem}));
    EXPECT_EQ(List("ComboBox1").currentText(), "HELLO-59");

    for (int n = 1; n <= 4; ++n) {
        const std::string list = "ComboBox" + std::to_string(n);
        Choose(list.c_str(), 1); // WORLD-12
        EXPECT_EQ(Editor(("RichEdit" + std::to_string(n)).c_str()).toPlainText(), "WORLD") << n;
        EXPECT_EQ(Slider(("TrackBar" + std::to_string(2 * n - 1)).c_str()).value(), 2) << n;
    }
    // The arrow keys on a closed list choose; so does the item already shown, chosen again.
    QTest::keyClick(&List("ComboBox2"), Qt::Key_Up);
    EXPECT_EQ(Editor("RichEdit2").toPlainText(), "HELLO");
    QTest::keyClick(&List("ComboBox2"), Qt::Key_Down);
    EXPECT_EQ(Editor("RichEdit2").toPlainText(), "WORLD");
    QTest::keyClicks(&Editor("RichEdit2"), "x");
    Choose("ComboBox2", List("ComboBox2").currentIndex());
    EXPECT_EQ(Editor("RichEdit2").toPlainText(), "WORLD");

    QTest::keyClick(&List("ComboBox3"), Qt::Key_End); // the clear item
    for (int n = 1; n <= 4; ++n) {
        const std::string list = "ComboBox" + std::to_string(n);
        EXPECT_EQ(Items(list.c_str()), std::vector<QString>{kClearItem}) << list;
        EXPECT_EQ(List(list.c_str()).currentText(), kClearItem) << list;
    }
}

TEST_F(WindowTest, ChoiceThroughTheOpenListRecalls) {
    WriteFileBytes(Folder() / "HistoryMsg1.ini", "HELLO-59\r\nWORLD-12\r\n");
    OpenWindow();
    QComboBox& list = List("ComboBox1");
    list.showPopup();
    QAbstractItemView* view = list.view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    view->setCurrentIndex(view->model()->index(1, 0));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(Editor("RichEdit1").toPlainText(), "WORLD");
}

// Keeps the event loop running (the idle timer needs it) until an idle byte arrives on the
// line's far end.
bool IdleByteArrives(const test_support::PtyPair& line, int looks = 100) {
    for (int i = 0; i < looks; ++i) {
        QCoreApplication::processEvents();
        for (const std::uint8_t byte : line.ReadMaster(64, std::chrono::milliseconds(30))) {
            if (byte == 0xAA) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(WindowTest, PortChooserAndIdleTimerReachTheForm) {
    test_support::PtyPair com1;
    test_support::PtyPair com2;
    std::filesystem::create_symlink(com1.SlavePath(), Folder() / "COM1");
    std::filesystem::create_symlink(com2.SlavePath(), Folder() / "COM2");
    OpenWindow();
    EXPECT_EQ(List("ComboBox9").currentText(), "com1");
    EXPECT_TRUE(IdleByteArrives(com1));

    QTest::keyClick(&List("ComboBox9"), Qt::Key_Down); // the operator picks com2
    EXPECT_EQ(List("ComboBox9").currentText(), "com2");
    EXPECT_TRUE(IdleByteArrives(com2));
    test_support::ReadUntilQuiet(com1.Master());
    EXPECT_FALSE(IdleByteArrives(com1, 40)); // closed
    EXPECT_TRUE(m_messages.empty());
}

} // namespace
} // namespace ledsign::window_test