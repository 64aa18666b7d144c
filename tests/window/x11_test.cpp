#include <QMessageBox>
#include <QPushButton>

#include "support/slider_keys.h"

#include "support/run_program.h"
#include "window_fixture.h"

namespace ledsign::window_test {
namespace {

// The titles an X window carries, as window managers and tools read them.
struct XTitles {
    std::string netWmName; // _NET_WM_NAME, UTF-8
    std::string wmName;    // WM_NAME
};

// The text between the first and the last double quote of a line of xprop's output.
std::string Quoted(const std::string& output, const std::string& property) {
    const std::size_t line = output.find(property + "(");
    if (line == std::string::npos) {
        return "<no " + property + ">";
    }
    const std::size_t end = output.find('\n', line);
    const std::string text = output.substr(line, end - line);
    const std::size_t first = text.find('"');
    const std::size_t last = text.rfind('"');
    return first == last ? text : text.substr(first + 1, last - first - 1);
}

XTitles TitlesOf(const QWidget& window) {
    const std::string output =
        test_support::RunProgram("xprop",
                                 {"-id", std::to_string(window.winId()), "_NET_WM_NAME", "WM_NAME"})
            .output;
    return {Quoted(output, "_NET_WM_NAME"), Quoted(output, "WM_NAME")};
}

class X11Test : public WindowTest {
protected:
    // Points the X server's own pointer at the middle of `widget` and turns the wheel: a
    // positive number of notches away from the user (up), a negative one towards (down).
    static void TurnWheelOver(const QWidget& widget, int notches) {
        const QPoint middle = widget.mapToGlobal(widget.rect().center());
        const char* button = notches > 0 ? "4" : "5";
        test_support::RunProgram("xdotool",
                                 {"mousemove", std::to_string(middle.x()),
                                  std::to_string(middle.y()), "click", "--repeat",
                                  std::to_string(std::abs(notches)), "--delay", "40", button});
        QTest::qWait(300); // the X server's events reach the window
    }

    static void PressKey(const char* key) { test_support::RunProgram("xdotool", {"key", key}); }
    // The window manager hands the window the keyboard, as a click on its title would.
    void Activate() {
        test_support::RunProgram("xdotool",
                                 {"windowactivate", "--sync", std::to_string(m_window->winId())});
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }
    static void ClickAt(const QPoint& point) {
        test_support::RunProgram("xdotool", {"mousemove", std::to_string(point.x()),
                                             std::to_string(point.y()), "click", "1"});
    }

    // Keeps the events coming until `done` holds, for at most 10 s.
    static bool WaitUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) {
            QTest::qWait(20);
        }
        return done();
    }
};

// The keys move a slider as the Windows trackbar moves it, and its value label follows.
TEST_F(X11Test, SliderKeysMoveAsOnWindows) {
    OpenWindow();
    Activate();
    QSlider& slider = Slider("TrackBar3"); // the speed of slot 2
    slider.setFocus();
    for (const test_support::SliderKey& key : test_support::kSliderKeys) {
        slider.setValue(test_support::kSliderKeysFrom);
        PressKey(key.key);
        EXPECT_TRUE(WaitUntil([&] { return slider.value() != test_support::kSliderKeysFrom; }))
            << key.key;
        EXPECT_EQ(slider.value(), key.position) << key.key;
        EXPECT_EQ(Label("Label11").text(), QString::number(key.position)) << key.key;
    }
}

// A box over the window: in its middle, and while it is up no click reaches the window (here
// the Download button, which would bring up a box of its own).
TEST_F(X11Test, MessageBoxIsOverTheWindowAndKeepsItsClicksAway) {
    WriteFileBytes(Folder() / "COM1", ""); // not a port: a download says so at once
    OpenWindow();
    // Away from the middle of the screen, where a box without an owner goes.
    m_window->move(40, 40);
    EXPECT_TRUE(WaitUntil([&] { return m_window->pos() == QPoint(40, 40); }));
    Activate();
    m_messages.clear();
    window::MessageSeam::SetHandler({}); // real boxes
    BoxWatchdog watchdog;
    QPushButton& download = Find<QPushButton>("Button1");
    const QPoint downloadMiddle = download.mapToGlobal(download.rect().center());
    int boxesUp = 0;
    int mostBoxesUp = 0;
    QRect boxPlace;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        boxesUp = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                ++boxesUp;
                boxPlace = box->frameGeometry();
            }
        }
        mostBoxesUp = std::max(mostBoxesUp, boxesUp);
    });
    look.start(20);

    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(WaitUntil([&] { return boxesUp == 1; }));
        ClickAt(downloadMiddle); // the box is modal: nothing happens
        QTest::qWait(500);
        PressKey("Return");
    });
    QTest::mouseClick(&download, Qt::LeftButton);

    EXPECT_FALSE(watchdog.Fired());
    EXPECT_EQ(mostBoxesUp, 1);
    const QPoint middle = m_window->frameGeometry().center();
    // (The window manager decides the last pixels: a box's frame is not its owner's.)
    EXPECT_LE((boxPlace.center() - middle).manhattanLength(), 24)
        << "box at " << boxPlace.x() << "," << boxPlace.y() << " " << boxPlace.width() << "x"
        << boxPlace.height() << ", window middle " << middle.x() << "," << middle.y();
}

TEST_F(X11Test, WindowSystemShowsEveryTitleExactly) {
    OpenWindow();
    EXPECT_EQ(TitlesOf(*m_window).netWmName, "Plenvo LED Editor");

    using window::MessageKind;
    const window::Message boxes[] = {
        {MessageKind::PortError, "COM err,try again!!", "Comm Error"},
        {MessageKind::Operator, "Download OK!", "Plenvo LED Editor"},
        {MessageKind::Error, "a toolkit error", "Plenvo LED Editor"},
    };
    for (const window::Message& message : boxes) {
        const std::unique_ptr<QMessageBox> box = window::MessageSeam::MakeBox(message);
        box->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
        const XTitles titles = TitlesOf(*box);
        EXPECT_EQ(titles.netWmName, message.caption);
        EXPECT_EQ(titles.wmName, message.caption);
    }
}

TEST_F(X11Test, WheelOverAListOrAnUnfocusedSliderChangesNothing) {
    const std::string history = "ONE-11\r\nTWO-22\r\nTHREE-33\r\n";
    for (int slot = 1; slot <= 8; ++slot) {
        WriteFileBytes(Folder() / ("HistoryMsg" + std::to_string(slot) + ".ini"), history);
    }
    OpenWindow();
    m_window->activateWindow();
    Editor("RichEdit1").setFocus();

    // Down past the clear item, then back up: no recall, no clearing, no port switch.
    for (const char* list : {"ComboBox1", "ComboBox2", "ComboBox3", "ComboBox4", "ComboBox9"}) {
        TurnWheelOver(List(list), -5);
        TurnWheelOver(List(list), 2);
        EXPECT_EQ(List(list).currentIndex(), 0) << list;
    }
    for (int n = 1; n <= 8; ++n) {
        const std::string slider = "TrackBar" + std::to_string(n);
        TurnWheelOver(Slider(slider.c_str()), 3);
        EXPECT_EQ(Slider(slider.c_str()).value(), 1) << slider;
    }
    for (const char* editor : {"RichEdit1", "RichEdit2", "RichEdit3", "RichEdit4"}) {
        EXPECT_TRUE(Editor(editor).toPlainText().isEmpty()) << editor;
    }
    EXPECT_EQ(Items("ComboBox2").size(), 4u);
    EXPECT_TRUE(m_messages.empty()); // no port error: com1 was never reopened

    // A slider that has the focus still takes the wheel.
    Slider("TrackBar3").setFocus();
    TurnWheelOver(Slider("TrackBar3"), 2);
    EXPECT_EQ(Slider("TrackBar3").value(), 3);

    CloseAndDestroyWindow();
    for (int slot = 1; slot <= 8; ++slot) {
        EXPECT_EQ(ReadFileBytes(Folder() / ("HistoryMsg" + std::to_string(slot) + ".ini")),
                  history);
    }
}

} // namespace
} // namespace ledsign::window_test