// The port chooser, the Download button against the sign simulator, and a start without a port.

#include <csignal>

#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>

#include "editor_application.h"
#include "signal_closer.h"
#include "window_fixture.h"

namespace windowtest {
namespace {

// Builds the history file path, e.g. slot 2 gives `folder/HistoryMsg2.ini`.
std::filesystem::path HistoryFile(const std::filesystem::path& folder, int slot) {
    return folder / ("HistoryMsg" + std::to_string(slot) + ".ini");
}

// Keeps the event loop running (the idle timer needs it) until an idle byte arrives on the
// line's far end.
bool IdleByteArrives(const testsupport::PtyPair& line, int looks = 100) {
    // Each look runs pending events, then reads the far end. The function returns true at the
    // first idle byte in any chunk, and false after `looks` rounds.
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

class DownloadTest : public WindowTest {
protected:
    // Calls `action` once, when the first byte of the download has been written.
    void OnFirstByte(std::function<void()> action) {
        auto& bar = Find<QProgressBar>("ProgressBar1");
        // The flag is shared because the lambda is copied into the connection. It keeps later
        // progress values from running `action` again. The connection uses the window as context,
        // so it ends with the window.
        auto once = std::make_shared<bool>(false);
        QObject::connect(&bar, &QProgressBar::valueChanged, m_window.get(),
                         [once, action = std::move(action)](int value) {
                             if (value > 0 && !*once) {
                                 *once = true;
                                 action();
                             }
                         });
    }

    void ClickDownload() { QTest::mouseClick(&Find<QPushButton>("Button1"), Qt::LeftButton); }
};

TEST_F(DownloadTest, SendsTheFourSlotsToTheSignWithTheWindowDisabledMeanwhile) {
    testsupport::SimProcess& sign = StartSimulator();
    OpenWindow();
    QTest::keyClicks(&Editor("RichEdit1"), "hello");
    Slider("TrackBar1").setValue(9); // speed
    Slider("TrackBar2").setValue(5); // luminance
    QTest::keyClicks(&Editor("RichEdit4"), "a-b 1!");
    Slider("TrackBar8").setValue(2);

    // Both start true, so if the action never ran, the `EXPECT_FALSE` checks below fail.
    bool enabledWhileSending = true;
    bool idleTimerWhileSending = true;
    OnFirstByte([&] {
        enabledWhileSending = m_window->isEnabled();
        idleTimerWhileSending = Timer().isActive();
    });
    ClickDownload();

    ASSERT_TRUE(sign.WaitForOutput("download complete"));
    // Unedited slots go out with luminance 1, speed 1 and empty text. Typed text arrives in
    // capitals.
    EXPECT_EQ(sign.LinesStartingWith("message"),
              (std::vector<std::string>{"message slot=1 luminance=5 speed=9 text=\"HELLO\"",
                                        "message slot=2 luminance=1 speed=1 text=\"\"",
                                        "message slot=3 luminance=1 speed=1 text=\"\"",
                                        "message slot=4 luminance=2 speed=1 text=\"A-B 1!\""}));
    EXPECT_FALSE(enabledWhileSending);
    EXPECT_FALSE(idleTimerWhileSending);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].kind, editor::MessageKind::Operator);
    EXPECT_EQ(m_messages[0].text, "Download OK!");
    EXPECT_EQ(m_messages[0].caption, "Plenvo LED Editor");
    // The message comes while the window is still disabled, before it is enabled again.
    EXPECT_FALSE(m_messages[0].windowEnabled); // the message belongs to the command

    EXPECT_TRUE(m_window->isEnabled());
    EXPECT_TRUE(Timer().isActive());
    EXPECT_EQ(Label("Label21").text(), "Progress");
    EXPECT_EQ(Find<QProgressBar>("ProgressBar1").value(), 0);
    // A history entry is the text, a dash, the luminance digit, then the speed digit. "hello" at
    // luminance 5 and speed 9 gives "HELLO-59"; an empty slot gives "-11".
    EXPECT_EQ(Items("ComboBox1").front(), "HELLO-59");
    EXPECT_EQ(Items("ComboBox4").front(), "A-B 1!-21");
    EXPECT_EQ(Items("ComboBox6").front(), "-11");

    // History files are read only after the window closes. Each holds one entry ending in CRLF.
    // Slot 8 was never edited and still has the default entry.
    CloseAndDestroyWindow();
    EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), 1)), "HELLO-59\r\n");
    EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), 2)), "-11\r\n");
    EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), 8)), "-11\r\n");
}

TEST_F(DownloadTest, SignalDuringADownloadClosesTheWindowAfterItAndSavesTheHistory) {
    // The sign answers a little late, so the echo wait sleeps and lets events in.
    testsupport::SimProcess& sign = StartSimulator({"--delay", "5"});
    OpenWindow();
    QTest::keyClicks(&Editor("RichEdit2"), "bye");

    bool visibleAfterCloseRequest = false;
    // The close is requested mid-download. The window still being visible right after shows the
    // close was put off until the download ended.
    editor::SignalCloser closer([&] {
        m_window->close();
        visibleAfterCloseRequest = m_window->isVisible();
    });
    OnFirstByte([] { std::raise(SIGTERM); });
    ClickDownload();

    EXPECT_TRUE(visibleAfterCloseRequest); // the close waited for the end of the download
    EXPECT_TRUE(sign.WaitForOutput("download complete"));
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, "Download OK!");
    EXPECT_FALSE(m_window->isVisible());

    // Destroying the window writes the history files checked next.
    m_window.reset();
    EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), 2)), "BYE-11\r\n");
    EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), 5)), "-11\r\n");
}

TEST_F(DownloadTest, AfterASignalTheDownloadsBoxesNeedNobodyToPressOk) {
    testsupport::SimProcess& sign = StartSimulator({"--delay", "5"});
    OpenWindow();
    QTest::keyClicks(&Editor("RichEdit1"), "late");
    // An empty handler brings back real message boxes. The watchdog firing would mean a box sat
    // waiting for someone to press OK.
    editor::MessageSeam::SetHandler({}); // real boxes: "Download OK!" comes up
    BoxWatchdog watchdog;
    editor::SignalCloser closer([this] { editor::CloseForSignal(m_window.get()); });
    OnFirstByte([] { std::raise(SIGTERM); });
    ClickDownload();

    EXPECT_TRUE(sign.WaitForOutput("download complete"));
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_FALSE(m_window->isVisible());
    m_window.reset();
    EXPECT_EQ(ReadFileBytes(HistoryFile(Folder(), 1)), "LATE-11\r\n");
}

TEST_F(WindowTest, StartsWithoutCom1AfterTheCommErrorBox) {
    const std::filesystem::path com1 = Folder() / "COM1";
    // An empty regular file named COM1 exists, but opening it as a port fails.
    WriteFileBytes(com1, ""); // there, but not a terminal
    OpenWindow();

    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].kind, editor::MessageKind::PortError);
    EXPECT_EQ(m_messages[0].text, "COM err,try again!!");
    EXPECT_EQ(m_messages[0].caption, "Comm Error");
    EXPECT_FALSE(m_messages[0].windowExisted); // before the window

    EXPECT_EQ(List("ComboBox9").currentText(), "com1");
    EXPECT_EQ(Items("ComboBox1"), std::vector<QString>{kClearItem});
    EXPECT_TRUE(Timer().isActive());
    // Two idle ticks pass with no port open. A size of 0 shows nothing was written to the COM1
    // file.
    QTest::qWait(1200); // two idle ticks with no port
    EXPECT_EQ(std::filesystem::file_size(com1), 0u);

    // Download without a port gives a second, operator message and leaves the history list as it
    // was.
    QTest::mouseClick(&Find<QPushButton>("Button1"), Qt::LeftButton);
    ASSERT_EQ(m_messages.size(), 2u);
    EXPECT_EQ(m_messages[1].kind, editor::MessageKind::Operator);
    EXPECT_EQ(m_messages[1].text, QString::fromUtf8("COM no open,try again！"));
    EXPECT_EQ(Items("ComboBox1"), std::vector<QString>{kClearItem});
}

TEST_F(WindowTest, ChoosingAPortReopensTheLinkOnIt) {
    testsupport::PtyPair com1;
    testsupport::PtyPair com2;
    // The symlinks make the COM1 and COM2 names in the folder lead to the two pty slaves.
    std::filesystem::create_symlink(com1.SlavePath(), Folder() / "COM1");
    std::filesystem::create_symlink(com2.SlavePath(), Folder() / "COM2");
    WriteFileBytes(Folder() / "COM3", ""); // not a terminal
    OpenWindow();
    EXPECT_TRUE(IdleByteArrives(com1));

    QTest::keyClick(&List("ComboBox9"), Qt::Key_Down); // the operator picks com2
    EXPECT_EQ(List("ComboBox9").currentText(), "com2");
    EXPECT_TRUE(IdleByteArrives(com2));
    // Drains the bytes com1 got before the switch, so only later bytes count as the line still
    // being open.
    testsupport::ReadUntilQuiet(com1.Master());
    EXPECT_FALSE(IdleByteArrives(com1, 40)); // closed

    // Moving to com3 fails with a Comm Error box. com2 going quiet shows the old port was closed
    // before the new one was tried.
    QTest::keyClick(&List("ComboBox9"), Qt::Key_Down); // com3: refused
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].caption, "Comm Error");
    testsupport::ReadUntilQuiet(com2.Master());
    EXPECT_FALSE(IdleByteArrives(com2, 40)); // the old port went first
}

} // namespace
} // namespace windowtest
