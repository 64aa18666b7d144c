// The form on real lines: the serial link on pseudo-terminals and the sign simulator, with the
// echo wait's real 50 ms pause.

#include <chrono>
#include <csignal>
#include <optional>

#include "form_fixture.h"
#include "support/pty_pair.h"
#include "support/ser2net_process.h"
#include "support/sim_process.h"

namespace ledsign::form_test {
namespace {

using namespace std::chrono_literals;

class LineTest : public FormTest {
protected:
    // The program's form: the serial ports beside the folder, lock files in a folder of the
    // test's own.
    void StartOnSerialPorts() {
        std::filesystem::create_directories(Folder() / "locks");
        view.realSleeps = true;
        form = std::make_unique<form::EditorForm>(view, Folder(), Folder() / "locks");
        view.form = form.get();
        form->Start();
    }

    // The bytes written to `line` so far, waiting at most `timeout` for the first.
    static std::vector<std::uint8_t> Received(const test_support::PtyPair& line,
                                              std::chrono::milliseconds timeout = 2s) {
        std::vector<std::uint8_t> bytes = line.ReadMaster(1, timeout);
        const std::vector<std::uint8_t> rest = test_support::ReadUntilQuiet(line.Master());
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        return bytes;
    }
};

TEST_F(LineTest, DownloadReachesTheSign) {
    test_support::SimProcess sign(Folder() / "COM1");
    StartOnSerialPorts();
    EXPECT_TRUE(view.messages.empty());
    view.Type(1, "hello");
    view.MoveSlider(1, Level::Speed, 9);
    view.MoveSlider(1, Level::Luminance, 5);
    view.Type(4, "a-b 1!");
    view.MoveSlider(4, Level::Luminance, 2);

    view.ClickDownload();

    ASSERT_TRUE(sign.WaitForOutput("download complete"));
    EXPECT_EQ(sign.LinesStartingWith("message"),
              (std::vector<std::string>{"message slot=1 luminance=5 speed=9 text=\"HELLO\"",
                                        "message slot=2 luminance=1 speed=1 text=\"\"",
                                        "message slot=3 luminance=1 speed=1 text=\"\"",
                                        "message slot=4 luminance=2 speed=1 text=\"A-B 1!\""}));
    EXPECT_EQ(view.Texts(), std::vector<std::string>{"Download OK!"});

    Stop();
    EXPECT_EQ(ReadFileBytes(HistoryFile(1)), "HELLO-59\r\n");
    EXPECT_EQ(ReadFileBytes(HistoryFile(4)), "A-B 1!-21\r\n");
    EXPECT_EQ(ReadFileBytes(HistoryFile(8)), "-11\r\n");
}

TEST_F(LineTest, StartWithCom1NotATerminalSaysWhyAndWritesNothingThere) {
    const std::filesystem::path com1 = Folder() / "COM1";
    WriteFileBytes(com1, "");
    testing::internal::CaptureStderr();
    StartOnSerialPorts();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ledsign-editor: com1 (" + com1.string() + "): not a terminal\n");
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].message.text, "COM err,try again!!");
    EXPECT_EQ(view.messages[0].message.caption, "Comm Error");

    view.Tick();
    view.ClickDownload();
    EXPECT_EQ(view.messages.back().message.text, "COM no open,try again！");
    EXPECT_EQ(std::filesystem::file_size(com1), 0u);
}

TEST_F(LineTest, ChoosingAPortReopensTheLinkOnIt) {
    test_support::PtyPair com1;
    test_support::PtyPair com2;
    std::filesystem::create_symlink(com1.SlavePath(), Folder() / "COM1");
    std::filesystem::create_symlink(com2.SlavePath(), Folder() / "COM2");
    WriteFileBytes(Folder() / "COM3", ""); // not a terminal
    StartOnSerialPorts();
    view.Tick();
    EXPECT_EQ(Received(com1), std::vector<std::uint8_t>{0xAA});

    view.ChoosePort(2);
    view.Tick();
    EXPECT_EQ(Received(com2), std::vector<std::uint8_t>{0xAA});
    EXPECT_TRUE(Received(com1, 200ms).empty());

    testing::internal::CaptureStderr();
    view.ChoosePort(3); // refused, and com2 went first
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].message.caption, "Comm Error");
    view.Tick();
    EXPECT_TRUE(Received(com2, 200ms).empty());
}

// com1 is a file naming a network port: the download goes through a real ser2net to the sign.
TEST_F(LineTest, DownloadReachesTheSignOnANetworkPort) {
    test_support::SimProcess sign(Folder() / "sign");
    test_support::Ser2netProcess server(sign.PtyPath());
    WriteFileBytes(Folder() / "COM1", server.RawUrl() + "\n");
    StartOnSerialPorts();
    EXPECT_TRUE(view.messages.empty());
    view.Type(1, "hello");

    view.ClickDownload();

    ASSERT_TRUE(sign.WaitForOutput("download complete"));
    EXPECT_EQ(sign.LinesStartingWith("message slot=1"),
              std::vector<std::string>{"message slot=1 luminance=1 speed=1 text=\"HELLO\""});
    EXPECT_EQ(view.Texts(), std::vector<std::string>{"Download OK!"});
}

// The server goes away during the download: the boxes of a sign that stopped answering, and
// the reason on standard error.
TEST_F(LineTest, ServerThatGoesAwayIsNamedOnStandardError) {
    test_support::SimProcess sign(Folder() / "sign");
    std::optional<test_support::Ser2netProcess> server(std::in_place, sign.PtyPath());
    const std::string url = server->TelnetUrl();
    WriteFileBytes(Folder() / "COM1", url + "\n");
    StartOnSerialPorts();
    view.Type(1, "hello");
    // As frame 2 starts, before any byte of it goes: a line that is busy enough finds every
    // echo at its first look and never spends a quiet period where the server could go.
    view.onShowProgress = [&] {
        if (view.progressCaption == "Progress=2") {
            server.reset();
        }
    };

    testing::internal::CaptureStderr();
    view.ClickDownload();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ledsign-editor: com1 (" + (Folder() / "COM1").string() + " -> " + url +
                  "): connection closed by the server\n");
    EXPECT_EQ(view.Texts(), (std::vector<std::string>{"No responsion,try again！",
                                                      "Responsion err,try again！"}));
}

// The sign's serial line goes away as frame 2 starts (the simulator killed, as a USB adapter
// pulled out takes its terminal): the boxes of a sign that stopped answering come at once,
// without a quiet period spent on the dead line, and standard error says why.
TEST_F(LineTest, SerialLineThatGoesAwayIsNamedAtOnce) {
    std::optional<test_support::SimProcess> sign(std::in_place, Folder() / "COM1");
    const std::string pty = sign->PtyPath().string();
    StartOnSerialPorts();
    view.Type(1, "hello");
    int sleepsAtTheLoss = -1;
    view.onShowProgress = [&] {
        if (view.progressCaption == "Progress=2" && sign) {
            sign->Stop(SIGKILL);
            sign.reset();
            sleepsAtTheLoss = view.sleeps;
        }
    };

    testing::internal::CaptureStderr();
    view.ClickDownload();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ledsign-editor: com1 (" + (Folder() / "COM1").string() + " -> " + pty +
                  "): device failed (Input/output error)\n");
    EXPECT_EQ(view.sleeps, sleepsAtTheLoss);
    EXPECT_EQ(view.Texts(), (std::vector<std::string>{"No responsion,try again！",
                                                      "Responsion err,try again！"}));
}

// A server that takes the connection but never answers the line settings holds the pick of its
// port for the whole connect time: meanwhile the window is disabled and keeps processing its
// events, and a close asked for meanwhile takes effect once the open has ended, without a box.
TEST_F(LineTest, SlowConnectKeepsTheWindowAliveButDisabled) {
    const test_support::SilentListener server;
    test_support::PtyPair com1;
    std::filesystem::create_symlink(com1.SlavePath(), Folder() / "COM1");
    WriteFileBytes(Folder() / "COM2",
                   "rfc2217://127.0.0.1:" + std::to_string(server.Port()) + "\n");
    StartOnSerialPorts();
    EXPECT_EQ(view.eventsProcessed, 0) << "a port that opens at once holds nothing up";
    int disabledEvents = 0;
    view.onProcessEvents = [&] {
        disabledEvents += view.inputEnabled ? 0 : 1;
        if (view.closeRequests == 0) {
            view.Close();
            EXPECT_FALSE(view.closed) << "not while the port opens";
        }
    };

    testing::internal::CaptureStderr();
    view.ChoosePort(2);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("): no answer within 5 s\n"), std::string::npos) << errors;
    EXPECT_GT(disabledEvents, 1);
    EXPECT_EQ(disabledEvents, view.eventsProcessed);
    EXPECT_TRUE(view.inputEnabled);
    EXPECT_TRUE(view.closed);
    EXPECT_TRUE(view.messages.empty());
}

} // namespace
} // namespace ledsign::form_test