// The Download button, the idle byte and the port chooser of the form, on the scripted line.

#include <algorithm>
#include <cstdint>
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

    // The echo wait takes window events, and so does the box of the outcome; a tick that
    // slips in writes nothing.
    line->sign = FakeLink::EchoAfterLooks(1);
    bool timerMeanwhile = false;
    view.onProcessEvents = [&] {
        timerMeanwhile = timerMeanwhile || view.idleTimerRunning;
        form->IdleTick();
    };
    view.onMessage = [&](const form::Message&) { form->IdleTick(); };
    view.ClickDownload();
    view.onMessage = nullptr;
    EXPECT_FALSE(timerMeanwhile);
    EXPECT_EQ(std::count(line->written.begin(), line->written.end(), 0xAA), 0);
    EXPECT_EQ(line->written.size(), 12u);

    view.onProcessEvents = nullptr;
    line->written.clear();
    view.Tick();
    EXPECT_EQ(line->written, Bytes{0xAA});
}

// The bar counts the bytes of each frame as they go out and rests at zero between frames, and
// at the end, as the caption comes back to rest.
TEST_F(FormTest, ProgressBarCountsTheBytesOfEachFrame) {
    Start();
    view.Type(1, "AB");
    view.Type(3, "HELLO");
    view.progressPositions.clear();

    view.ClickDownload();

    EXPECT_EQ(view.progressPositions, (std::vector<int>{0, 1, 2, 3, 4, 5, 0, 0, 1, 2, 3, 0, 0, 1,
                                                        2, 3, 4, 5, 6, 7, 8, 0, 0, 1, 2, 3, 0, 0}));
    EXPECT_EQ(view.progressMaximum, 3);
}

TEST_F(FormTest, HistoryIsRecordedBeforeTheFirstByteGoesOut) {
    Start();
    view.Type(1, "HI");
    std::size_t itemsAtFirstByte = 0;
    line->sign = [&](const int index, const std::uint8_t byte) {
        if (index == 1) {
            itemsAtFirstByte = view.Items(1).size();
        }
        return FakeLink::Reply{{byte}, 0};
    };

    view.ClickDownload();

    EXPECT_EQ(itemsAtFirstByte, 2u); // the clear item and the new entry
}

// The echo wait keeps its pace on the window's thread: each look that finds nothing is
// followed by the 50 ms pause, and then the window's events.
TEST_F(FormTest, EchoWaitSleepsThenTakesTheWindowsEvents) {
    Start();
    line->sign = FakeLink::EchoAfterLooks(1);
    bool eventsAfterEachSleep = true;
    view.onProcessEvents = [&] {
        eventsAfterEachSleep = eventsAfterEachSleep && view.sleeps == view.eventsProcessed;
    };

    view.ClickDownload();

    EXPECT_EQ(view.Texts(), Texts{"Download OK!"});
    EXPECT_EQ(view.sleeps, 12);
    EXPECT_EQ(view.eventsProcessed, 12);
    EXPECT_TRUE(eventsAfterEachSleep);
}

// An error from the window itself (a box, its events) or from the line travels on to the
// application's error box, and the operator still gets the window and the idle byte back.
struct EscapeCase {
    const char* name;
    std::function<void(FakeView&, FakeLink&)> arrange;
};

class EscapeTest : public FormTest, public testing::WithParamInterface<EscapeCase> {};

[[noreturn]] void Throw() {
    throw download_test::ToolkitError("toolkit");
}

TEST_P(EscapeTest, WindowAndTimerComeBackAndTheErrorTravelsOn) {
    Start();
    GetParam().arrange(view, *line);
    view.log.clear();

    EXPECT_THROW(view.ClickDownload(), download_test::ToolkitError);

    EXPECT_TRUE(view.inputEnabled);
    EXPECT_TRUE(view.idleTimerRunning);
    ASSERT_GE(view.log.size(), 2u);
    EXPECT_EQ(Texts(view.log.end() - 2, view.log.end()), (Texts{"timer on", "input on"}));
    view.onMessage = nullptr;
    view.onProcessEvents = nullptr;
    line->sign = FakeLink::EchoAfterLooks(0);
    line->written.clear();
    view.Tick();
    EXPECT_EQ(line->written, Bytes{0xAA});
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, EscapeTest,
    testing::Values(EscapeCase{"FromTheMessageBox",
                               [](FakeView& v, FakeLink&) {
                                   v.onMessage = [](const form::Message&) { Throw(); };
                               }},
                    EscapeCase{"FromEventProcessing",
                               [](FakeView& v, FakeLink& l) {
                                   l.sign = FakeLink::EchoAfterLooks(1);
                                   v.onProcessEvents = Throw;
                               }},
                    EscapeCase{"FromTheLine",
                               [](FakeView&, FakeLink& l) {
                                   l.sign = [](int, std::uint8_t) -> FakeLink::Reply { Throw(); };
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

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