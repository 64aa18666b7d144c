#include "download/downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "download/downloader_fakes.h"
#include "download/downloader_frames.h"
#include "signtext/editor_text.h"

namespace {

using ledsign::download::kDownloadOkText;
using ledsign::download::kNoPortText;
using ledsign::download::kNoResponseText;
using ledsign::download::kProgressAtRest;
using ledsign::download::kResponseErrorText;
using ledsign::download_test::FakeHost;
using ledsign::download_test::FakeLink;
using ledsign::download_test::LineOf;
using ledsign::download_test::ToolkitError;
using ledsign::signtext::MessageSlot;
using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;
using Kind = ledsign::download::DownloadOutcome::Kind;

std::string FullMessage(const char first) {
    std::string text;
    for (int i = 0; text.size() < ledsign::signtext::kMaxMessageLength; ++i) {
        text.push_back(i % 11 == 10 ? ' ' : static_cast<char>(first + i % 10));
    }
    return text;
}

// Frame lengths 5, 3, 8 and 4: bytes 1-5, 6-8, 9-16 and 17-20 of the line.
std::array<MessageSlot, 4> MixedSlots() {
    return {MessageSlot{"AB", 2, 7}, MessageSlot{"", 1, 1}, MessageSlot{"HELLO", 5, 3},
            MessageSlot{"Z", 9, 9}};
}

class DownloaderTest : public ::testing::Test {
protected:
    FakeLink link;
    FakeHost host;
    ledsign::download::Downloader downloader{link, host};

    Texts NoEchoMessages() const {
        return {std::string(kNoResponseText), std::string(kResponseErrorText)};
    }
    int Count(const std::string& event) const {
        return static_cast<int>(std::count(host.events.begin(), host.events.end(), event));
    }
};

// --- Successful downloads ---------------------------------------------------------------

TEST_F(DownloaderTest, EmptySlotsGiveFourThreeByteFramesAndDownloadOk) {
    EXPECT_TRUE(downloader.DownloadMessages());

    EXPECT_EQ(link.written,
              (Bytes{0xCC, 0x11, 0x00, 0xCD, 0x11, 0x00, 0xCE, 0x11, 0x00, 0xCF, 0x11, 0x00}));
    EXPECT_EQ(host.messages, Texts{std::string(kDownloadOkText)});
    EXPECT_EQ(host.progressTexts,
              (Texts{"Progress=1", "Progress=2", "Progress=3", "Progress=4", "Progress"}));
    EXPECT_EQ(host.recordings, 1);
    EXPECT_EQ(host.sleeps, 0);
    EXPECT_TRUE(downloader.LastOutcome().ok());
}

TEST_F(DownloaderTest, FullMessagesArriveByteForByte) {
    host.slots = {MessageSlot{FullMessage('A'), 1, 9}, MessageSlot{FullMessage('K'), 9, 1},
                  MessageSlot{FullMessage('0'), 4, 6}, MessageSlot{FullMessage('Q'), 3, 8}};

    EXPECT_TRUE(downloader.DownloadMessages());

    EXPECT_EQ(link.written, LineOf(host.slots));
    EXPECT_EQ(host.maxima, (std::vector<int>{123, 123, 123, 123}));
    EXPECT_EQ(host.messages, Texts{std::string(kDownloadOkText)});
}

TEST_F(DownloaderTest, BarCountsTheBytesOfEachFrameAndRestsAtZeroBetweenFrames) {
    host.slots = MixedSlots();

    EXPECT_TRUE(downloader.DownloadMessages());

    EXPECT_EQ(host.maxima, (std::vector<int>{5, 3, 8, 4}));
    EXPECT_EQ(host.positions, (std::vector<int>{0, 1, 2, 3, 4, 5, 0, 0, 1, 2, 3, 0, 0, 1,
                                                2, 3, 4, 5, 6, 7, 8, 0, 0, 1, 2, 3, 4, 0}));
}

TEST_F(DownloaderTest, InputIsPurgedBeforeEachFrameAndOnlyThen) {
    host.slots = MixedSlots();

    EXPECT_TRUE(downloader.DownloadMessages());

    EXPECT_EQ(link.purgedAt, (std::vector<std::size_t>{0, 5, 8, 16}));
}

TEST_F(DownloaderTest, HistoryIsRecordedBeforeTheFirstByte) {
    std::size_t writtenAtRecord = 99;
    host.onRecord = [&] { writtenAtRecord = link.written.size(); };

    downloader.DownloadMessages();

    EXPECT_EQ(writtenAtRecord, 0u);
}

TEST_F(DownloaderTest, IdleInputBeforeFrameOneIsNeverTakenForAnEcho) {
    // Led by the header itself, so a missing purge would pass byte 1 and trip over byte 2.
    link.input = {0xCC, 0x01, 0x02, 0x03};

    EXPECT_TRUE(downloader.DownloadMessages());

    EXPECT_EQ(link.purgedAt.front(), 0u);
    EXPECT_EQ(host.messages, Texts{std::string(kDownloadOkText)});
}

// --- The stall rule over whole downloads ------------------------------------------------

struct StallCase {
    int hiddenLooks; // looks that see nothing before each echo
    bool ok;
    int sleeps;
    std::size_t written;
};

void PrintTo(const StallCase& c, std::ostream* out) {
    *out << c.hiddenLooks << " looks";
}

const char* PaceName(const ledsign::download::EchoPace pace) {
    return pace == ledsign::download::EchoPace::Steady ? "Steady" : "Fast";
}

class DownloaderStallTest
    : public DownloaderTest,
      public ::testing::WithParamInterface<std::tuple<StallCase, ledsign::download::EchoPace>> {};

// Either pace spends the same quiet periods: 50 ms sleeps for the steady one, waits for input
// of at most 50 ms for the fast one; the give-up rule counts them alike.
TEST_P(DownloaderStallTest, EachLookThatSeesNothingCostsOneQuietPeriod) {
    const auto& [c, pace] = GetParam();
    link.sign = FakeLink::EchoAfterLooks(c.hiddenLooks);
    link.onAwait = [this] { host.events.emplace_back("await"); };
    ledsign::download::Downloader paced(link, host, pace);

    EXPECT_EQ(paced.DownloadMessages(), c.ok);

    const std::string period = pace == ledsign::download::EchoPace::Steady ? "sleep" : "await";
    const std::string other = pace == ledsign::download::EchoPace::Steady ? "await" : "sleep";
    EXPECT_EQ(Count(period), c.sleeps);
    EXPECT_EQ(Count(other), 0);
    for (const auto timeout : link.awaits) {
        EXPECT_EQ(timeout, std::chrono::milliseconds(50));
    }
    EXPECT_EQ(link.written.size(), c.written);
    EXPECT_EQ(host.messages, c.ok ? Texts{std::string(kDownloadOkText)} : NoEchoMessages());
    // Window events are processed after every period, before the next look.
    for (std::size_t i = 0; i < host.events.size(); ++i) {
        if (host.events[i] == period) {
            ASSERT_LT(i + 1, host.events.size());
            EXPECT_EQ(host.events[i + 1], "events");
        }
    }
    EXPECT_EQ(Count("events"), c.sleeps);
}

INSTANTIATE_TEST_SUITE_P(
    Downloader, DownloaderStallTest,
    ::testing::Combine(::testing::Values(StallCase{0, true, 0, 12},    // echo at first look
                                         StallCase{1, true, 12, 12},   // one period a byte
                                         StallCase{20, true, 240, 12}, // found at look 21
                                         StallCase{21, false, 20, 1}), // too late
                       ::testing::Values(ledsign::download::EchoPace::Steady,
                                         ledsign::download::EchoPace::Fast)),
    [](const auto& info) {
        return std::to_string(std::get<0>(info.param).hiddenLooks) + "Looks" +
               PaceName(std::get<1>(info.param));
    });

// Bytes already waiting would end a wait for input at once, again and again: while some
// input is there but not enough, the fast pace sleeps like the steady one.
TEST_F(DownloaderTest, FastPaceSleepsWhileTooFewBytesWait) {
    ledsign::download::Downloader fast(link, host, ledsign::download::EchoPace::Fast);
    link.sign = nullptr;
    link.Arrive({0x01}, 0);

    EXPECT_FALSE(fast.WaitForInput(2));

    EXPECT_EQ(host.sleeps, 21);
    EXPECT_TRUE(link.awaits.empty());
}

TEST_F(DownloaderTest, SilentSignGivesUpAfterTwentySleepsOnTheFirstByte) {
    link.sign = FakeLink::SilentFrom(1);

    EXPECT_FALSE(downloader.DownloadMessages());

    EXPECT_EQ(link.written, Bytes{0xCC});
    EXPECT_EQ(link.looks, 21);
    EXPECT_EQ(host.sleeps, 20);
    EXPECT_EQ(host.messages, NoEchoMessages());
    EXPECT_EQ(host.progressText, "Progress=1");
    EXPECT_EQ(host.position, 1);
    EXPECT_EQ(host.recordings, 1);
}

// --- Where a broken echo leaves the line and the display --------------------------------

struct FailureCase {
    const char* name;
    std::function<void(FakeLink&)> arrange;
    std::size_t written; // bytes on the line: the first N of the whole download
    std::string progressText;
    int position;
    Texts messages;
    int sleeps;
    Kind kind;
    std::uint8_t received = 0; // a wrong echo
};

const Texts kNoEcho{std::string(kNoResponseText), std::string(kResponseErrorText)};
const Texts kBadEcho{std::string(kResponseErrorText)};
const Texts kOk{std::string(kDownloadOkText)};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class DownloaderFailureTest : public DownloaderTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloaderFailureTest, StopsAtOnceAndLeavesTheRestUnsent) {
    const FailureCase& c = GetParam();
    host.slots = MixedSlots();
    c.arrange(link);

    const bool ok = downloader.DownloadMessages();

    const Bytes line = LineOf(host.slots);
    EXPECT_EQ(ok, c.messages == kOk);
    EXPECT_EQ(link.written, Bytes(line.begin(), line.begin() + c.written));
    EXPECT_EQ(host.messages, c.messages);
    EXPECT_EQ(host.progressText, c.progressText);
    EXPECT_EQ(host.position, c.position);
    EXPECT_EQ(host.sleeps, c.sleeps);
    EXPECT_EQ(host.recordings, 1);

    // The outcome names the frame and the byte where the line stopped.
    const ledsign::download::DownloadOutcome& outcome = downloader.LastOutcome();
    EXPECT_EQ(outcome.kind, c.kind);
    if (c.kind != Kind::Delivered) {
        EXPECT_EQ("Progress=" + std::to_string(outcome.frame), c.progressText);
        EXPECT_EQ(outcome.position, c.position);
        EXPECT_EQ(outcome.sent, line[c.written - 1]);
        EXPECT_EQ(outcome.received, c.received);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Downloader, DownloaderFailureTest,
    ::testing::Values(
        FailureCase{"SilentFromFirstByte", [](FakeLink& l) { l.sign = FakeLink::SilentFrom(1); }, 1,
                    "Progress=1", 1, kNoEcho, 20, Kind::NoResponse},
        FailureCase{"SilentFromLastByteOfFrame1",
                    [](FakeLink& l) { l.sign = FakeLink::SilentFrom(5); }, 5, "Progress=1", 5,
                    kNoEcho, 20, Kind::NoResponse},
        FailureCase{"SilentFromFirstByteOfFrame2",
                    [](FakeLink& l) { l.sign = FakeLink::SilentFrom(6); }, 6, "Progress=2", 1,
                    kNoEcho, 20, Kind::NoResponse},
        FailureCase{"SilentInFrame3", [](FakeLink& l) { l.sign = FakeLink::SilentFrom(11); }, 11,
                    "Progress=3", 3, kNoEcho, 20, Kind::NoResponse},
        FailureCase{"SilentOnTheVeryLastByte",
                    [](FakeLink& l) { l.sign = FakeLink::SilentFrom(20); }, 20, "Progress=4", 4,
                    kNoEcho, 20, Kind::NoResponse},
        FailureCase{"WrongEchoOfHeader", [](FakeLink& l) { l.sign = FakeLink::WrongEchoAt(1); }, 1,
                    "Progress=1", 1, kBadEcho, 0, Kind::WrongEcho, 0x33},
        FailureCase{"WrongEchoInFrame3", [](FakeLink& l) { l.sign = FakeLink::WrongEchoAt(13); },
                    13, "Progress=3", 5, kBadEcho, 0, Kind::WrongEcho, 0xFB},
        // Byte 8 is the length byte 0x00 of the empty frame 2: a zeroed buffer would match it.
        FailureCase{"ReadDeliversNothing", [](FakeLink& l) { l.starvedReadAfter = 8; }, 8,
                    "Progress=2", 3, kBadEcho, 0, Kind::NoResponse},
        FailureCase{"SurplusIsTakenForTheNextEcho",
                    [](FakeLink& l) { l.sign = FakeLink::SurplusAfter(9, 0x55); }, 10, "Progress=3",
                    2, kBadEcho, 0, Kind::WrongEcho, 0x55},
        // The surplus matches byte 7 (0x11), so byte 8 (0x00) meets the real echo of byte 7.
        FailureCase{"MatchingSurplusShiftsTheEchoes",
                    [](FakeLink& l) { l.sign = FakeLink::SurplusAfter(6, 0x11); }, 8, "Progress=2",
                    3, kBadEcho, 0, Kind::WrongEcho, 0x11},
        FailureCase{"SurplusAfterAFrameIsPurged",
                    [](FakeLink& l) { l.sign = FakeLink::SurplusAfter(5, 0x55); }, 20,
                    std::string(kProgressAtRest), 0, kOk, 0, Kind::Delivered}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// --- A late echo of the idle byte ----------------------------------------------------

struct IdleEchoCase {
    const char* name;
    Bytes reply;                  // what the sign sends back for each idle byte
    std::vector<int> hiddenLooks; // per idle byte sent just before "Download": looks that
                                  // still see nothing of its reply
    int sleeps;
};

void PrintTo(const IdleEchoCase& c, std::ostream* out) {
    *out << c.name;
}

class DownloaderIdleEchoTest : public DownloaderTest,
                               public ::testing::WithParamInterface<IdleEchoCase> {};

TEST_P(DownloaderIdleEchoTest, OutstandingIdleEchoIsAwaitedAndPurgedBeforeFrameOne) {
    const IdleEchoCase& c = GetParam();
    host.slots = MixedSlots();
    // The sign answers the idle bytes as the case says and echoes every other byte at once.
    link.sign = [&c](const int index, const std::uint8_t byte) {
        if (byte != ledsign::download::kIdleByte) {
            return FakeLink::Reply{{byte}, 0};
        }
        return FakeLink::Reply{c.reply, c.hiddenLooks[static_cast<std::size_t>(index - 1)]};
    };
    for (std::size_t tick = 0; tick < c.hiddenLooks.size(); ++tick) {
        downloader.Timer1Timer();
    }

    EXPECT_TRUE(downloader.DownloadMessages());

    EXPECT_EQ(host.messages, kOk);
    Bytes expected(c.hiddenLooks.size(), ledsign::download::kIdleByte);
    const Bytes line = LineOf(host.slots);
    expected.insert(expected.end(), line.begin(), line.end());
    EXPECT_EQ(link.written, expected);
    const std::size_t idle = c.hiddenLooks.size();
    EXPECT_EQ(link.purgedAt, (std::vector<std::size_t>{idle, idle + 5, idle + 8, idle + 16}));
    // The frames' echoes come at once: every sleep went on the idle echoes.
    EXPECT_EQ(host.sleeps, c.sleeps);
}

INSTANTIATE_TEST_SUITE_P(
    Downloader, DownloaderIdleEchoTest,
    ::testing::Values(IdleEchoCase{"BackAtTheFirstLook", {0xAA}, {0}, 0},
                      IdleEchoCase{"OneLookLate", {0xAA}, {1}, 1},
                      IdleEchoCase{"AtTheLastLook", {0xAA}, {20}, 20},
                      IdleEchoCase{"TwoOutstanding", {0xAA}, {7, 9}, 9},
                      // Chatter behind an echo that is back does not stand for a later echo.
                      IdleEchoCase{"ChatterIsNoEcho", {0xAA, 0x01, 0x02, 0x03}, {0, 4}, 4},
                      // A sign that never answers the idle byte costs one stall period and
                      // no message.
                      IdleEchoCase{"NeverComes", {}, {0}, 20}),
    [](const ::testing::TestParamInfo<IdleEchoCase>& info) { return info.param.name; });

// --- Refusals before anything is sent ---------------------------------------------------

TEST_F(DownloaderTest, NoPortShowsOnlyItsMessageAndTouchesNothing) {
    link.open = false;

    downloader.Button1Click();

    EXPECT_EQ(host.events, (Texts{"window off", "timer off", "message " + std::string(kNoPortText),
                                  "timer on", "window on"}));
    EXPECT_EQ(link.writesWithoutPort, 0);
    EXPECT_TRUE(link.purgedAt.empty());
    EXPECT_EQ(downloader.LastOutcome().kind, Kind::NoPort);
}

struct BuildFailureCase {
    const char* name;
    std::array<MessageSlot, 4> slots;
    ledsign::signtext::BuildResult expected;
};

void PrintTo(const BuildFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class DownloaderBuildFailureTest : public DownloaderTest,
                                   public ::testing::WithParamInterface<BuildFailureCase> {};

TEST_P(DownloaderBuildFailureTest, ShowsTheBuildMessageAndRecordsAndSendsNothing) {
    const BuildFailureCase& c = GetParam();
    host.slots = c.slots;

    EXPECT_FALSE(downloader.DownloadMessages());

    EXPECT_EQ(host.messages, Texts{ledsign::signtext::BuildFailureMessage(c.expected)});
    EXPECT_EQ(host.recordings, 0);
    EXPECT_TRUE(link.written.empty());
    EXPECT_TRUE(host.progressTexts.empty());
    EXPECT_TRUE(host.maxima.empty());
    const ledsign::download::DownloadOutcome& outcome = downloader.LastOutcome();
    EXPECT_EQ(outcome.kind, Kind::TextRefused);
    EXPECT_EQ(outcome.refused.status, c.expected.status);
    EXPECT_EQ(outcome.refused.failedSlot, c.expected.failedSlot);
    EXPECT_EQ(outcome.refused.offending, c.expected.offending);
}

INSTANTIATE_TEST_SUITE_P(
    Downloader, DownloaderBuildFailureTest,
    ::testing::Values(
        BuildFailureCase{"IllegalCharacterInSlot3",
                         {MessageSlot{"A"}, MessageSlot{"B"}, MessageSlot{"C\\D"}, MessageSlot{}},
                         {ledsign::signtext::BuildStatus::IllegalCharacter, 3, '\\'}},
        BuildFailureCase{"OnlyTheFirstBadSlotIsReported",
                         {MessageSlot{}, MessageSlot{"X_"}, MessageSlot{}, MessageSlot{"^"}},
                         {ledsign::signtext::BuildStatus::IllegalCharacter, 2, '_'}},
        BuildFailureCase{"TooLongForAFrame",
                         {MessageSlot{std::string(ledsign::signtext::kMaxMessageLength + 1, 'A')},
                          MessageSlot{}, MessageSlot{}, MessageSlot{}},
                         {ledsign::signtext::BuildStatus::TooLong, 1, 0}}),
    [](const ::testing::TestParamInfo<BuildFailureCase>& info) { return info.param.name; });

// --- The command around the download ----------------------------------------------------

TEST_F(DownloaderTest, CommandDisablesFirstAndEnablesAfterTheLastMessage) {
    bool runningDuringMessage = false;
    host.onMessage = [&](std::string_view) {
        runningDuringMessage =
            downloader.IsRunning() && !host.windowEnabled && !host.idleTimerEnabled;
    };

    downloader.Button1Click();

    ASSERT_GE(host.events.size(), 5u);
    EXPECT_EQ(Texts(host.events.begin(), host.events.begin() + 3),
              (Texts{"window off", "timer off", "slots"}));
    EXPECT_EQ(Texts(host.events.end() - 3, host.events.end()),
              (Texts{"message " + std::string(kDownloadOkText), "timer on", "window on"}));
    EXPECT_TRUE(runningDuringMessage);
    EXPECT_FALSE(downloader.IsRunning());
}

TEST_F(DownloaderTest, FailedDownloadAlsoReturnsToRest) {
    link.sign = FakeLink::SilentFrom(4);

    downloader.Button1Click();

    EXPECT_EQ(Texts(host.events.end() - 4, host.events.end()),
              (Texts{"message " + std::string(kNoResponseText),
                     "message " + std::string(kResponseErrorText), "timer on", "window on"}));
    EXPECT_FALSE(downloader.IsRunning());
}

struct EscapeCase {
    const char* name;
    std::function<void(FakeLink&, FakeHost&)> arrange;
};

void PrintTo(const EscapeCase& c, std::ostream* out) {
    *out << c.name;
}

class DownloaderEscapeTest : public DownloaderTest,
                             public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(DownloaderEscapeTest, WindowAndTimerComeBackAndTheErrorTravelsOn) {
    GetParam().arrange(link, host);

    EXPECT_THROW(downloader.Button1Click(), ToolkitError);

    EXPECT_TRUE(host.windowEnabled);
    EXPECT_TRUE(host.idleTimerEnabled);
    EXPECT_FALSE(downloader.IsRunning());
    EXPECT_EQ(Texts(host.events.end() - 2, host.events.end()), (Texts{"timer on", "window on"}));
}

[[noreturn]] void Throw() {
    throw ToolkitError("toolkit");
}

INSTANTIATE_TEST_SUITE_P(
    Downloader, DownloaderEscapeTest,
    ::testing::Values(
        EscapeCase{"FromTheMessageDialog",
                   [](FakeLink&, FakeHost& h) { h.onMessage = [](std::string_view) { Throw(); }; }},
        EscapeCase{"FromTheHistory", [](FakeLink&, FakeHost& h) { h.onRecord = Throw; }},
        EscapeCase{"FromEventProcessing",
                   [](FakeLink& l, FakeHost& h) {
                       l.sign = FakeLink::EchoAfterLooks(1);
                       h.onProcessEvents = Throw;
                   }},
        EscapeCase{"FromTheLine",
                   [](FakeLink& l, FakeHost&) {
                       l.sign = [](int, std::uint8_t) -> FakeLink::Reply { Throw(); };
                   }}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

// --- The idle byte ----------------------------------------------------------------------

TEST_F(DownloaderTest, IdleTickWritesOneIdleByteAndReadsNothing) {
    link.input = {0x01};

    downloader.Timer1Timer();

    EXPECT_EQ(link.written, Bytes{0xAA});
    EXPECT_EQ(link.reads, 0);
    EXPECT_EQ(link.input.size(), 1u);
    EXPECT_TRUE(link.purgedAt.empty());
}

TEST_F(DownloaderTest, IdleTickWithoutPortWritesNothing) {
    link.open = false;

    downloader.Timer1Timer();

    EXPECT_EQ(link.writesWithoutPort, 0);
}

TEST_F(DownloaderTest, NoIdleByteSlipsIntoTheCommand) {
    // Ticks arriving through the echo wait's event processing or while a message is open.
    link.sign = FakeLink::EchoAfterLooks(1);
    host.onProcessEvents = [&] { downloader.Timer1Timer(); };
    host.onMessage = [&](std::string_view) { downloader.Timer1Timer(); };

    downloader.Button1Click();
    const Bytes command = link.written;
    downloader.Timer1Timer();

    EXPECT_EQ(command, LineOf(host.slots));
    EXPECT_EQ(link.written.back(), 0xAA);
}

// --- WaitForInput on its own ------------------------------------------------------------

struct WaitCase {
    const char* name;
    std::uint32_t needed;
    std::vector<std::pair<Bytes, int>> arrivals; // bytes and the looks that miss them
    bool ok;
    int sleeps;
    int looks;
};

void PrintTo(const WaitCase& c, std::ostream* out) {
    *out << c.name;
}

class WaitForInputTest : public DownloaderTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitForInputTest, FollowsTheStallRule) {
    const WaitCase& c = GetParam();
    link.sign = nullptr;
    for (const auto& [bytes, hiddenLooks] : c.arrivals) {
        link.Arrive(bytes, hiddenLooks);
    }

    EXPECT_EQ(downloader.WaitForInput(c.needed), c.ok);

    EXPECT_EQ(host.sleeps, c.sleeps);
    EXPECT_EQ(link.looks, c.looks);
    EXPECT_EQ(host.messages, c.ok ? Texts{} : Texts{std::string(kNoResponseText)});
    EXPECT_EQ(link.reads, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Downloader, WaitForInputTest,
    ::testing::Values(
        WaitCase{"NothingComes", 1, {}, false, 20, 21},
        WaitCase{"AlreadyWaiting", 1, {{{0x01}, 0}}, true, 0, 1},
        WaitCase{"SeenAtTheLastLook", 1, {{{0x01}, 20}}, true, 20, 21},
        WaitCase{"OneLookTooLate", 1, {{{0x01}, 21}}, false, 20, 21},
        WaitCase{"MoreThanOneAtOnce", 2, {{{0x01, 0x02}, 3}}, true, 3, 4},
        // A changed count restarts the counter, after that pass's test against 20.
        WaitCase{"HalfThereAtOnce", 2, {{{0x01}, 0}}, false, 21, 22},
        WaitCase{"TrickleKeepsItAlive", 2, {{{0x01}, 10}, {{0x02}, 25}}, true, 25, 26},
        WaitCase{"TrickleThenSilence", 2, {{{0x01}, 15}}, false, 36, 37},
        WaitCase{"ChangeOnThePassBeforeGivingUp", 2, {{{0x01}, 19}, {{0x02}, 39}}, true, 39, 40},
        WaitCase{"ChangeOnTheGivingUpPass", 2, {{{0x01}, 20}}, false, 20, 21}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

// --- The same download parked at every quiet period -------------------------------------

// What a download did, as the fakes saw it.
struct Course {
    Bytes written;
    Texts events; // the host's, with each quiet period as "sleep" or "await"
    int looks = 0;
    bool threw = false;
    Kind kind = Kind::Delivered;
    int frame = 0;
    int position = 0;

    friend bool operator==(const Course&, const Course&) = default;
};

void PrintTo(const Course& c, std::ostream* out) {
    *out << c.written.size() << " bytes, " << c.events.size() << " events, " << c.looks << " looks"
         << (c.threw ? ", threw" : "");
}

// Keeps the download that parked with it, for the test to resume.
class ParkingDriver final : public ledsign::download::QuietPeriodDriver {
public:
    void Park(const ledsign::download::QuietPeriod period,
              const std::coroutine_handle<> download) override {
        parked = download;
        endsOnInput = period.endsOnInput;
    }

    std::coroutine_handle<> parked;
    bool endsOnInput = false;
};

struct ParkedCase {
    const char* name;
    FakeLink::Sign sign;
    ledsign::download::EchoPace pace;
    int idleTicks = 0; // idle bytes sent before the download
};

void PrintTo(const ParkedCase& c, std::ostream* out) {
    *out << c.name;
}

// Runs one download on fresh fakes: straight through, or parked at every quiet period and
// resumed by the test, which notes each period where the host would have noted its sleep.
Course RunDownload(const ParkedCase& c, const bool parked) {
    FakeLink link;
    FakeHost host;
    host.slots = MixedSlots();
    link.sign = c.sign;
    link.onAwait = [&host] { host.events.emplace_back("await"); };
    ParkingDriver driver;
    ledsign::download::Downloader downloader(link, host, c.pace, parked ? &driver : nullptr);
    for (int tick = 0; tick < c.idleTicks; ++tick) {
        downloader.Timer1Timer();
    }
    Course course;
    try {
        if (!parked) {
            downloader.DownloadMessages();
        } else {
            ledsign::download::Task<bool> download = downloader.DownloadMessagesTask();
            download.Start();
            while (!download.Done()) {
                host.events.emplace_back(driver.endsOnInput ? "await" : "sleep");
                std::exchange(driver.parked, {}).resume();
            }
            download.Result();
        }
    } catch (const ToolkitError&) {
        course.threw = true;
    }
    course.written = link.written;
    course.events = host.events;
    course.looks = link.looks;
    course.kind = downloader.LastOutcome().kind;
    course.frame = downloader.LastOutcome().frame;
    course.position = downloader.LastOutcome().position;
    return course;
}

class DownloaderParkedTest : public ::testing::TestWithParam<ParkedCase> {};

// An event loop's download parks at each quiet period and is resumed once it is over; it must
// take the same course as the editor's, which sleeps in place: the same bytes, looks, periods,
// messages and outcome, and a failure on the line reaches whoever resumed it.
TEST_P(DownloaderParkedTest, TakesTheSameCourseAsOneRunStraightThrough) {
    const Course straight = RunDownload(GetParam(), false);
    const Course parked = RunDownload(GetParam(), true);

    EXPECT_EQ(parked, straight);
    EXPECT_GT(
        std::ranges::count(parked.events, "sleep") + std::ranges::count(parked.events, "await"), 0);
}

FakeLink::Sign IdleEchoAfterLooks(const int looks) {
    return [looks](int, const std::uint8_t byte) {
        return FakeLink::Reply{{byte}, byte == ledsign::download::kIdleByte ? looks : 1};
    };
}

FakeLink::Sign WrongEchoAfterOnePeriodAt(const int at) {
    return [at](const int index, const std::uint8_t byte) {
        return FakeLink::Reply{{static_cast<std::uint8_t>(index == at ? byte ^ 0xFF : byte)}, 1};
    };
}

FakeLink::Sign ThrowsAt(const int at) {
    return [at](const int index, const std::uint8_t byte) {
        if (index == at) {
            throw ToolkitError("line");
        }
        return FakeLink::Reply{{byte}, 1};
    };
}

INSTANTIATE_TEST_SUITE_P(
    Downloader, DownloaderParkedTest,
    ::testing::Values(
        ParkedCase{"EchoAfterOnePeriodSteady", FakeLink::EchoAfterLooks(1),
                   ledsign::download::EchoPace::Steady},
        ParkedCase{"EchoAfterOnePeriodFast", FakeLink::EchoAfterLooks(1),
                   ledsign::download::EchoPace::Fast},
        ParkedCase{"SilentInFrame3", FakeLink::SilentFrom(11), ledsign::download::EchoPace::Fast},
        ParkedCase{"WrongEchoInFrame3", WrongEchoAfterOnePeriodAt(13),
                   ledsign::download::EchoPace::Steady},
        ParkedCase{"LateIdleEchoes", IdleEchoAfterLooks(7), ledsign::download::EchoPace::Fast, 2},
        ParkedCase{"LineFailsInFrame2", ThrowsAt(7), ledsign::download::EchoPace::Steady}),
    [](const ::testing::TestParamInfo<ParkedCase>& info) { return info.param.name; });

// --- The outcome in words --------------------------------------------------------------

struct DescribeCase {
    const char* name;
    ledsign::download::DownloadOutcome outcome;
    std::string words;
};

void PrintTo(const DescribeCase& c, std::ostream* out) {
    *out << c.name;
}

class DescribeOutcomeTest : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeOutcomeTest, SaysWhereTheSignStopped) {
    EXPECT_EQ(ledsign::download::DescribeOutcome(GetParam().outcome), GetParam().words);
}

ledsign::download::DownloadOutcome Stopped(const Kind kind, const int frame, const int position,
                                           const std::uint8_t sent,
                                           const std::uint8_t received = 0) {
    ledsign::download::DownloadOutcome outcome;
    outcome.kind = kind;
    outcome.frame = frame;
    outcome.position = position;
    outcome.sent = sent;
    outcome.received = received;
    return outcome;
}

ledsign::download::DownloadOutcome Refused(const ledsign::signtext::BuildStatus status,
                                           const int slot, const char offending) {
    ledsign::download::DownloadOutcome outcome;
    outcome.kind = Kind::TextRefused;
    outcome.refused = {status, slot, offending};
    return outcome;
}

INSTANTIATE_TEST_SUITE_P(
    Downloader, DescribeOutcomeTest,
    ::testing::Values(
        DescribeCase{"Delivered", {}, "all four messages delivered"},
        DescribeCase{"NoPort", Stopped(Kind::NoPort, 0, 0, 0), "no port is open"},
        DescribeCase{"NoResponse", Stopped(Kind::NoResponse, 2, 5, 0x41),
                     "frame 2 byte 5 (0x41) was not echoed; the sign stopped answering"},
        DescribeCase{"WrongEcho", Stopped(Kind::WrongEcho, 4, 1, 0xCF, 0x30),
                     "frame 4 byte 1 (0xCF) came back as 0x30"},
        DescribeCase{"IllegalCharacter",
                     Refused(ledsign::signtext::BuildStatus::IllegalCharacter, 3, '_'),
                     "message 3 holds '_', which the sign cannot show"},
        DescribeCase{"IllegalControlCharacter",
                     Refused(ledsign::signtext::BuildStatus::IllegalCharacter, 1, '\t'),
                     "message 1 holds 0x09, which the sign cannot show"},
        DescribeCase{"TooLong", Refused(ledsign::signtext::BuildStatus::TooLong, 2, 0),
                     "message 2 is longer than 120 characters"}),
    [](const ::testing::TestParamInfo<DescribeCase>& info) { return info.param.name; });

} // namespace
