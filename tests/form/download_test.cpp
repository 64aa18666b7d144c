// The Download button, the idle byte and the port chooser of the form, on the scripted line.

#include <algorithm>
#include <functional>

#include "download/downloader_frames.h"
#include "form_fixture.h"

namespace ledsign::form_test {
namespace {

using download_test::FakeLink;
using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;

TEST_F(FormTest, DownloadSendsSlotsOneToFourAsTheFormHoldsThemWithTheWindowDisabled) {
    Start();
    view.Type(1, "hello");
    view.MoveSlider(1, Level::Speed, 9);
    view.MoveSlider(1, Level::Luminance, 5);
    view.Type(4, "ab 1");
    view.MoveSlider(4, Level::Luminance, 2);
    view.Type(5, "hidden"); // recorded, never sent
    view.log.clear();
    view.progressCaptions.clear();

    view.ClickDownload();

    EXPECT_EQ(line->written,
              download_test::LineOf(
                  {signtext::MessageSlot{"HELLO", 9, 5}, {"", 1, 1}, {"", 1, 1}, {"AB 1", 1, 2}}));
    EXPECT_EQ(view.progressCaptions,
              (Texts{"Progress=1", "Progress=2", "Progress=3", "Progress=4", "Progress"}));
    EXPECT_EQ(view.progressPosition, 0);
    EXPECT_EQ(view.progressMaximum, 7);
    // The message belongs to the command: the window and the idle byte come back after it.
    EXPECT_EQ(view.log,
              (Texts{"input off", "timer off", "message Download OK!", "timer on", "input on"}));
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].message.kind, form::MessageKind::Operator);
    EXPECT_EQ(view.messages[0].message.caption, kTitle);

    EXPECT_EQ(view.Items(1).front(), "HELLO-59");
    EXPECT_EQ(view.Items(4).front(), "AB 1-21");
    EXPECT_EQ(view.Items(5).front(), "HIDDEN-11");
    EXPECT_EQ(view.Items(6).front(), "-11");
}

// Every ending of a download: its messages, whether the slots were recorded, what the
// progress display keeps; whatever the ending, the window and the idle byte come back.
struct EndingCase {
    const char* name;
    bool com1Refused;
    std::function<void(FakeView& view, FakeLink& line)> arrange;
    Texts messages;
    bool recorded;
    std::string caption;
    std::size_t written;
};

class EndingTest : public FormTest, public testing::WithParamInterface<EndingCase> {};

TEST_P(EndingTest, IsToldAndLeavesTheWindowAtRest) {
    const EndingCase& c = GetParam();
    if (c.com1Refused) {
        m_refusedPorts = {1};
    }
    testing::internal::CaptureStderr();
    Start();
    testing::internal::GetCapturedStderr();
    view.messages.clear();
    c.arrange(view, *line);

    view.ClickDownload();

    EXPECT_EQ(view.Texts(), c.messages);
    for (const ShownMessage& shown : view.messages) {
        EXPECT_EQ(shown.message.kind, form::MessageKind::Operator);
        EXPECT_EQ(shown.message.caption, kTitle);
        EXPECT_FALSE(shown.inputEnabled);
        EXPECT_FALSE(shown.idleTimerRunning);
    }
    EXPECT_EQ(view.Items(1).size(), c.recorded ? 2u : 1u);
    EXPECT_EQ(view.progressCaption, c.caption);
    EXPECT_EQ(line->written.size(), c.written);
    EXPECT_TRUE(view.inputEnabled);
    EXPECT_TRUE(view.idleTimerRunning);
}

const auto kNothing = [](FakeView&, FakeLink&) {};

INSTANTIATE_TEST_SUITE_P(
    Endings, EndingTest,
    testing::Values(
        EndingCase{"Delivered", false, kNothing, {"Download OK!"}, true, "Progress", 12},
        EndingCase{"NoPort", true, kNothing, {"COM no open,try again！"}, false, "Progress", 0},
        EndingCase{"NoEchoInFrame3",
                   false,
                   [](FakeView&, FakeLink& line) { line.sign = FakeLink::SilentFrom(7); },
                   {"No responsion,try again！", "Responsion err,try again！"},
                   true,
                   "Progress=3",
                   7},
        EndingCase{"WrongEchoInFrame2",
                   false,
                   [](FakeView&, FakeLink& line) { line.sign = FakeLink::WrongEchoAt(5); },
                   {"Responsion err,try again！"},
                   true,
                   "Progress=2",
                   5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, IdleByteGoesOutBetweenDownloadsOnly) {
    Start();
    view.Tick();
    view.Tick();
    EXPECT_EQ(line->written, (Bytes{0xAA, 0xAA}));
    line->written.clear();

    // The echo wait takes window events; a tick that slips in writes nothing.
    line->sign = FakeLink::EchoAfterLooks(1);
    bool timerMeanwhile = false;
    view.onProcessEvents = [&] {
        timerMeanwhile = timerMeanwhile || view.idleTimerRunning;
        form->IdleTick();
    };
    view.ClickDownload();
    EXPECT_FALSE(timerMeanwhile);
    EXPECT_EQ(std::count(line->written.begin(), line->written.end(), 0xAA), 0);
    EXPECT_EQ(line->written.size(), 12u);

    view.onProcessEvents = nullptr;
    line->written.clear();
    view.Tick();
    EXPECT_EQ(line->written, Bytes{0xAA});
}

TEST_F(FormTest, ChoosingAPortReopensTheLinkOnIt) {
    m_refusedPorts = {3};
    Start();
    view.ChoosePort(2);
    EXPECT_EQ(line->openedPorts, (std::vector<int>{1, 2}));
    EXPECT_TRUE(line->IsOpen());
    EXPECT_TRUE(view.messages.empty());

    testing::internal::CaptureStderr();
    view.ChoosePort(3); // refused, and the old port went first
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ledsign-editor: com3 (COM3): not a terminal\n");
    EXPECT_EQ(line->openedPorts, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(line->IsOpen());
    EXPECT_EQ(line->closes, 2);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].message.kind, form::MessageKind::PortError);
    EXPECT_EQ(view.messages[0].message.text, "COM err,try again!!");
    EXPECT_EQ(view.messages[0].message.caption, "Comm Error");

    view.Tick();
    EXPECT_TRUE(line->written.empty());
    // Choosing the port already chosen opens it again.
    testing::internal::CaptureStderr();
    view.ChoosePort(3);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(line->openedPorts.size(), 4u);
    EXPECT_EQ(view.messages.size(), 2u);
}

} // namespace
} // namespace ledsign::form_test