// The download engine against a scripted line: the bytes on the line, the echo check and its
// stall rule at both paces, what it tells its observer and how it ends, the idle byte and
// the echoes it is owed, and the same download parked at every quiet period.

#include "download/downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "download/downloader_fakes.h"
#include "download/downloader_frames.h"

namespace ledsign::download_test {
namespace {

using download::DownloadOutcome;
using download::EchoPace;
using signtext::MessageSlot;
using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;
using Kind = DownloadOutcome::Kind;
using Slots = std::array<MessageSlot, 4>;

std::string FullText(const char first) {
    std::string text;
    for (int i = 0; text.size() < signtext::kMaxMessageLength; ++i) {
        text.push_back(i % 11 == 10 ? ' ' : static_cast<char>(first + i % 10));
    }
    return text;
}

// Frame lengths 5, 3, 8 and 4: bytes 1-5, 6-8, 9-16 and 17-20 of the line.
Slots MixedSlots() {
    return {MessageSlot{"AB", 2, 7}, MessageSlot{"", 1, 1}, MessageSlot{"HELLO", 5, 3},
            MessageSlot{"Z", 9, 9}};
}

signtext::DownloadFrames FramesOf(const Slots& slots) {
    signtext::DownloadFrames frames{};
    EXPECT_TRUE(signtext::BuildDownloadFrames(slots, frames).ok());
    return frames;
}

const char* PaceName(const EchoPace pace) {
    return pace == EchoPace::Steady ? "Steady" : "Fast";
}

// The line, an observer and the quiet periods counted, all noting into one list of events.
class DownloaderTest : public ::testing::Test {
protected:
    DownloaderTest() {
        link.onAwait = [this] { events.emplace_back("await"); };
    }

    DownloadOutcome Download(const Slots& slots, const EchoPace pace = EchoPace::Steady) {
        download::Downloader downloader(link, pace, pause);
        return downloader.Download(FramesOf(slots), &observer);
    }
    long Count(const std::string& event) const { return std::ranges::count(events, event); }
    // Quiet periods spent before the first frame started.
    long PeriodsBeforeFrameOne() const {
        const auto frameOne = std::ranges::find_if(
            events, [](const std::string& event) { return event.starts_with("frame 1 "); });
        return std::count(events.begin(), frameOne, "sleep") +
               std::count(events.begin(), frameOne, "await");
    }

    Texts events;
    FakeLink link;
    FakeObserver observer{events};
    FakePause pause{events};
    download::Downloader downloader{link, EchoPace::Steady, pause};
};

// --- Successful downloads ---------------------------------------------------------------

TEST_F(DownloaderTest, EmptySlotsGiveFourThreeByteFramesAndNoWait) {
    const DownloadOutcome outcome = downloader.Download(FramesOf({}), &observer);

    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(link.written,
              (Bytes{0xCC, 0x11, 0x00, 0xCD, 0x11, 0x00, 0xCE, 0x11, 0x00, 0xCF, 0x11, 0x00}));
    EXPECT_EQ(pause.sleeps, 0);
    ASSERT_EQ(observer.finished.size(), 1u);
    EXPECT_TRUE(observer.finished[0].ok());
}

TEST_F(DownloaderTest, FullMessagesArriveByteForByte) {
    const Slots slots{MessageSlot{FullText('A'), 1, 9}, MessageSlot{FullText('K'), 9, 1},
                      MessageSlot{FullText('0'), 4, 6}, MessageSlot{FullText('Q'), 3, 8}};

    EXPECT_TRUE(Download(slots).ok());

    EXPECT_EQ(link.written, LineOf(slots));
    EXPECT_EQ(observer.sizes, (std::vector<int>{123, 123, 123, 123}));
}

TEST_F(DownloaderTest, ObserverHearsEachFrameAndEveryByteInOrder) {
    EXPECT_TRUE(Download(MixedSlots()).ok());

    EXPECT_EQ(observer.frames, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(observer.sizes, (std::vector<int>{5, 3, 8, 4}));
    EXPECT_EQ(observer.positions,
              (std::vector<int>{1, 2, 3, 4, 5, 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4}));
    EXPECT_EQ(observer.echoedFrames, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(Texts(events.begin(), events.begin() + 8),
              (Texts{"frame 1 of 5 bytes", "sent 1", "sent 2", "sent 3", "sent 4", "sent 5",
                     "echoed 1", "frame 2 of 3 bytes"}));
    EXPECT_EQ(events.back(), "finished");
}

TEST_F(DownloaderTest, InputIsPurgedBeforeEachFrameAndOnlyThen) {
    EXPECT_TRUE(Download(MixedSlots()).ok());

    EXPECT_EQ(link.purgedAt, (std::vector<std::size_t>{0, 5, 8, 16}));
}

TEST_F(DownloaderTest, IdleInputBeforeFrameOneIsNeverTakenForAnEcho) {
    // Led by the header itself, so a missing purge would pass byte 1 and trip over byte 2.
    link.input = {0xCC, 0x01, 0x02, 0x03};

    EXPECT_TRUE(Download({}).ok());

    EXPECT_EQ(link.purgedAt.front(), 0u);
}

TEST_F(DownloaderTest, WithoutObserverTheDownloadIsTheSame) {
    const Bytes withObserver = (Download(MixedSlots()), link.written);
    link.written.clear();

    download::Downloader quiet(link, EchoPace::Steady, pause);
    EXPECT_TRUE(quiet.Download(FramesOf(MixedSlots())).ok());

    EXPECT_EQ(link.written, withObserver);
}

TEST_F(DownloaderTest, IsRunningFromTheStartToTheEndOfADownload) {
    std::vector<bool> running;
    observer.onByteSent = [&] { running.push_back(downloader.IsRunning()); };

    EXPECT_FALSE(downloader.IsRunning());
    EXPECT_TRUE(downloader.Download(FramesOf({}), &observer).ok());

    EXPECT_EQ(running, std::vector<bool>(12, true));
    EXPECT_FALSE(downloader.IsRunning());
}

// --- The stall rule over whole downloads ------------------------------------------------

struct StallCase {
    EchoPace pace;
    int hiddenLooks; // looks that see nothing before each echo
    bool ok;
    int periods;
    std::size_t written;
};

void PrintTo(const StallCase& c, std::ostream* out) {
    *out << PaceName(c.pace) << " " << c.hiddenLooks << " looks";
}

class DownloaderStallTest : public DownloaderTest,
                            public ::testing::WithParamInterface<StallCase> {};

// The steady pace looks at once and after every 50 ms sleep; the fast pace waits at most
// 50 ms for input before each look. The give-up rule counts their periods alike: 20 in which
// the echo did not come.
TEST_P(DownloaderStallTest, EachLookThatSeesNothingCostsOneQuietPeriod) {
    const StallCase& c = GetParam();
    link.sign = FakeLink::EchoAfterLooks(c.hiddenLooks);

    const DownloadOutcome outcome = Download({}, c.pace);

    EXPECT_EQ(outcome.ok(), c.ok);
    const std::string period = c.pace == EchoPace::Steady ? "sleep" : "await";
    const std::string other = c.pace == EchoPace::Steady ? "await" : "sleep";
    EXPECT_EQ(Count(period), c.periods);
    EXPECT_EQ(Count(other), 0);
    for (const auto timeout : link.awaits) {
        EXPECT_EQ(timeout, std::chrono::milliseconds(50));
    }
    EXPECT_EQ(link.written.size(), c.written);
    if (!c.ok) {
        EXPECT_EQ(outcome.kind, Kind::NoResponse);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Downloader, DownloaderStallTest,
    ::testing::Values(StallCase{EchoPace::Steady, 0, true, 0, 12},    // echo at the first look
                      StallCase{EchoPace::Steady, 1, true, 12, 12},   // one period a byte
                      StallCase{EchoPace::Steady, 20, true, 240, 12}, // found at look 21
                      StallCase{EchoPace::Steady, 21, false, 20, 1},  // too late
                      // No look at once: the wait comes first, and ends as the echo arrives.
                      StallCase{EchoPace::Fast, 0, true, 12, 12},
                      StallCase{EchoPace::Fast, 1, true, 24, 12},
                      StallCase{EchoPace::Fast, 19, true, 240, 12}, // found at look 20
                      StallCase{EchoPace::Fast, 20, false, 20, 1}),
    [](const auto& info) {
        return std::string(PaceName(info.param.pace)) + std::to_string(info.param.hiddenLooks) +
               "Looks";
    });

TEST_F(DownloaderTest, SilentSignGivesUpAfterTwentySleepsOnTheFirstByte) {
    link.sign = FakeLink::SilentFrom(1);

    const DownloadOutcome outcome = Download({});

    EXPECT_EQ(link.written, Bytes{0xCC});
    EXPECT_EQ(link.looks, 21);
    EXPECT_EQ(pause.sleeps, 20);
    EXPECT_EQ(outcome.kind, Kind::NoResponse);
    EXPECT_EQ(observer.positions, std::vector<int>{1});
    EXPECT_TRUE(observer.echoedFrames.empty());
}

// --- Where a broken echo leaves the line -----------------------------------------------

struct FailureCase {
    const char* name;
    std::function<void(FakeLink&)> arrange;
    std::size_t written; // bytes on the line: the first N of the whole download
    int sleeps;
    Kind kind;
    int frame = 0;
    int position = 0;
    std::uint8_t received = 0; // a wrong echo
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class DownloaderFailureTest : public DownloaderTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloaderFailureTest, StopsAtOnceAndLeavesTheRestUnsent) {
    const FailureCase& c = GetParam();
    c.arrange(link);

    const DownloadOutcome outcome = Download(MixedSlots());

    const Bytes line = LineOf(MixedSlots());
    EXPECT_EQ(link.written, Bytes(line.begin(), line.begin() + c.written));
    EXPECT_EQ(pause.sleeps, c.sleeps);
    // The outcome names the frame and the byte where the line stopped, and the observer
    // hears the same.
    EXPECT_EQ(outcome.kind, c.kind);
    ASSERT_EQ(observer.finished.size(), 1u);
    EXPECT_EQ(observer.finished[0].kind, c.kind);
    if (c.kind != Kind::Delivered) {
        EXPECT_EQ(outcome.frame, c.frame);
        EXPECT_EQ(outcome.position, c.position);
        EXPECT_EQ(outcome.sent, line[c.written - 1]);
        EXPECT_EQ(outcome.received, c.received);
        EXPECT_EQ(observer.frames.back(), c.frame);
        EXPECT_EQ(observer.positions.back(), c.position);
        EXPECT_EQ(static_cast<int>(observer.echoedFrames.size()), c.frame - 1);
    }
    EXPECT_FALSE(outcome.lineError);
}

INSTANTIATE_TEST_SUITE_P(
    Downloader, DownloaderFailureTest,
    ::testing::Values(
        FailureCase{"SilentFromFirstByte", [](FakeLink& l) { l.sign = FakeLink::SilentFrom(1); }, 1,
                    20, Kind::NoResponse, 1, 1},
        FailureCase{"SilentFromLastByteOfFrame1",
                    [](FakeLink& l) { l.sign = FakeLink::SilentFrom(5); }, 5, 20, Kind::NoResponse,
                    1, 5},
        FailureCase{"SilentFromFirstByteOfFrame2",
                    [](FakeLink& l) { l.sign = FakeLink::SilentFrom(6); }, 6, 20, Kind::NoResponse,
                    2, 1},
        FailureCase{"SilentInFrame3", [](FakeLink& l) { l.sign = FakeLink::SilentFrom(11); }, 11,
                    20, Kind::NoResponse, 3, 3},
        FailureCase{"SilentOnTheVeryLastByte",
                    [](FakeLink& l) { l.sign = FakeLink::SilentFrom(20); }, 20, 20,
                    Kind::NoResponse, 4, 4},
        FailureCase{"WrongEchoOfHeader", [](FakeLink& l) { l.sign = FakeLink::WrongEchoAt(1); }, 1,
                    0, Kind::WrongEcho, 1, 1, 0x33},
        FailureCase{"WrongEchoInFrame3", [](FakeLink& l) { l.sign = FakeLink::WrongEchoAt(13); },
                    13, 0, Kind::WrongEcho, 3, 5, 0xFB},
        // Byte 8 is the length byte 0x00 of the empty frame 2: a read that brings nothing must
        // not leave a zeroed byte to pass for its echo; the echo is looked for again.
        FailureCase{"ReadBringsNothing", [](FakeLink& l) { l.starvedReadAfter = 8; }, 20, 1,
                    Kind::Delivered},
        FailureCase{"SurplusIsTakenForTheNextEcho",
                    [](FakeLink& l) { l.sign = FakeLink::SurplusAfter(9, 0x55); }, 10, 0,
                    Kind::WrongEcho, 3, 2, 0x55},
        // The surplus matches byte 7 (0x11), so byte 8 (0x00) meets the real echo of byte 7.
        FailureCase{"MatchingSurplusShiftsTheEchoes",
                    [](FakeLink& l) { l.sign = FakeLink::SurplusAfter(6, 0x11); }, 8, 0,
                    Kind::WrongEcho, 2, 3, 0x11},
        FailureCase{"SurplusAfterAFrameIsPurged",
                    [](FakeLink& l) { l.sign = FakeLink::SurplusAfter(5, 0x55); }, 20, 0,
                    Kind::Delivered}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Where the line knows why it went silent (a server that closed the connection), the outcome
// says so; a sign that stopped answering leaves it empty.
TEST_F(DownloaderTest, NoResponseCarriesWhyTheLineWentSilent) {
    link.sign = FakeLink::SilentFrom(4);
    link.lineError = link::PortError{};
    link.lineError->reason = link::PortError::Reason::ConnectionClosed;

    const DownloadOutcome outcome = Download(MixedSlots());

    EXPECT_EQ(outcome.kind, Kind::NoResponse);
    ASSERT_TRUE(outcome.lineError);
    EXPECT_EQ(outcome.lineError->reason, link::PortError::Reason::ConnectionClosed);
}

TEST_F(DownloaderTest, LineThatFailsEndsTheDownloadWithItsError) {
    link.sign = [](const int index, const std::uint8_t byte) {
        if (index == 7) {
            throw ToolkitError("line");
        }
        return FakeLink::Reply{{byte}, 0};
    };

    EXPECT_THROW(downloader.Download(FramesOf(MixedSlots()), &observer), ToolkitError);

    EXPECT_EQ(link.written.size(), 7u);
    EXPECT_TRUE(observer.finished.empty());
    EXPECT_FALSE(downloader.IsRunning());
}

class DownloaderLineLost : public DownloaderTest, public ::testing::WithParamInterface<EchoPace> {
protected:
    // The line fails as byte `index` goes out (a device unplugged, a server that closed): it
    // takes the byte and brings nothing back, and says why.
    void FailAtByte(const int index) {
        link.sign = [this, index](const int written, const std::uint8_t byte) {
            if (written >= index) {
                link.lineError = link::PortError{};
                link.lineError->reason = link::PortError::Reason::DeviceFailed;
                link.lineError->detail = "Input/output error";
                return FakeLink::Reply{};
            }
            return FakeLink::Reply{{byte}, 0};
        };
    }
    long PeriodsAfter(const std::string& event) const {
        const auto last = std::ranges::find(events.rbegin(), events.rend(), event).base();
        return std::count(last, events.end(), "sleep") + std::count(last, events.end(), "await");
    }
};

// A failed line ends the download at its byte without one quiet period of the stall rule,
// at either pace: the operator hears of it at once, with the line's reason.
TEST_P(DownloaderLineLost, EndsTheDownloadAtTheByteThatMetIt) {
    FailAtByte(7); // frame 2 byte 2

    download::Downloader downloader(link, GetParam(), pause);
    const DownloadOutcome outcome = downloader.Download(FramesOf(MixedSlots()), &observer);

    EXPECT_EQ(outcome.kind, Kind::NoResponse);
    EXPECT_EQ(outcome.frame, 2);
    EXPECT_EQ(outcome.position, 2);
    ASSERT_TRUE(outcome.lineError);
    EXPECT_EQ(outcome.lineError->reason, link::PortError::Reason::DeviceFailed);
    EXPECT_EQ(PeriodsAfter("sent 2"), 0);
    EXPECT_EQ(link.written.size(), 7u);
}

// Idle echoes still owed to a line that has failed are not waited for either.
TEST_P(DownloaderLineLost, OwesNoWaitForIdleEchoesOfAFailedLine) {
    FailAtByte(1);
    download::Downloader downloader(link, GetParam(), pause);
    downloader.SendIdleByte();
    ASSERT_EQ(downloader.IdleEchoesOwed(), 1u);

    const DownloadOutcome outcome = downloader.Download(FramesOf(MixedSlots()), &observer);

    EXPECT_EQ(PeriodsBeforeFrameOne(), 0);
    EXPECT_EQ(outcome.kind, Kind::NoResponse);
    EXPECT_EQ(outcome.frame, 1);
    EXPECT_EQ(outcome.position, 1);
    EXPECT_EQ(PeriodsAfter("sent 1"), 0);
}

INSTANTIATE_TEST_SUITE_P(Downloader, DownloaderLineLost,
                         ::testing::Values(EchoPace::Steady, EchoPace::Fast),
                         [](const auto& info) { return std::string(PaceName(info.param)); });

// --- A late echo of the idle byte ----------------------------------------------------

struct IdleEchoCase {
    const char* name;
    Bytes reply;                  // what the sign sends back for each idle byte
    std::vector<int> hiddenLooks; // per idle byte sent just before the download: looks that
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
    // The sign answers the idle bytes as the case says and echoes every other byte at once.
    link.sign = [&c](const int index, const std::uint8_t byte) {
        if (byte != download::kIdleByte) {
            return FakeLink::Reply{{byte}, 0};
        }
        return FakeLink::Reply{c.reply, c.hiddenLooks[static_cast<std::size_t>(index - 1)]};
    };
    for (std::size_t tick = 0; tick < c.hiddenLooks.size(); ++tick) {
        downloader.SendIdleByte();
    }

    EXPECT_TRUE(downloader.Download(FramesOf(MixedSlots()), &observer).ok());

    Bytes expected(c.hiddenLooks.size(), download::kIdleByte);
    const Bytes line = LineOf(MixedSlots());
    expected.insert(expected.end(), line.begin(), line.end());
    EXPECT_EQ(link.written, expected);
    const std::size_t idle = c.hiddenLooks.size();
    EXPECT_EQ(link.purgedAt, (std::vector<std::size_t>{idle, idle + 5, idle + 8, idle + 16}));
    // The frames' echoes come at once: every sleep went on the idle echoes, before frame 1.
    EXPECT_EQ(pause.sleeps, c.sleeps);
    EXPECT_EQ(PeriodsBeforeFrameOne(), c.sleeps);
    EXPECT_EQ(downloader.IdleEchoesOwed(), 0u);
}

// Each tick reads what came back before it writes its byte, and each read is a look.
INSTANTIATE_TEST_SUITE_P(
    Downloader, DownloaderIdleEchoTest,
    ::testing::Values(IdleEchoCase{"BackAtTheFirstLook", {0xAA}, {0}, 0},
                      IdleEchoCase{"OneLookLate", {0xAA}, {1}, 1},
                      IdleEchoCase{"AtTheLastLook", {0xAA}, {20}, 20},
                      // The second tick's look brings the first echo a look closer.
                      IdleEchoCase{"TwoOutstanding", {0xAA}, {7, 9}, 9},
                      // The second tick reads the first echo and its chatter; the chatter does
                      // not stand for the second echo.
                      IdleEchoCase{"ChatterIsNoEcho", {0xAA, 0x01, 0x02, 0x03}, {0, 4}, 4},
                      // A sign that never answers the idle byte costs one stall period.
                      IdleEchoCase{"NeverComes", {}, {0}, 20}),
    [](const ::testing::TestParamInfo<IdleEchoCase>& info) { return info.param.name; });

// --- The idle byte ----------------------------------------------------------------------

TEST_F(DownloaderTest, IdleTickReadsWhatCameBackThenWritesOneIdleByte) {
    link.input = {0xAA, 0x01};

    downloader.SendIdleByte();

    EXPECT_EQ(link.written, Bytes{0xAA});
    EXPECT_TRUE(link.input.empty());
    EXPECT_TRUE(link.purgedAt.empty());
    EXPECT_EQ(downloader.IdleEchoesOwed(), 1u);
}

TEST_F(DownloaderTest, IdleTickWithoutPortWritesNothing) {
    link.open = false;

    downloader.SendIdleByte();

    EXPECT_EQ(link.writesWithoutPort, 0);
    EXPECT_EQ(downloader.IdleEchoesOwed(), 0u);
}

// Ticks that arrive while a download runs (through the window's events during an echo wait,
// or from the observer) put nothing on the line.
TEST_F(DownloaderTest, NoIdleByteSlipsIntoTheDownload) {
    link.sign = FakeLink::EchoAfterLooks(1);
    pause.onSleep = [&] { downloader.SendIdleByte(); };
    observer.onByteSent = [&] { downloader.SendIdleByte(); };

    EXPECT_TRUE(downloader.Download(FramesOf(MixedSlots()), &observer).ok());
    const Bytes download = link.written;
    downloader.SendIdleByte();

    EXPECT_EQ(download, LineOf(MixedSlots()));
    EXPECT_EQ(link.written.back(), download::kIdleByte);
}

// A long idle period: every tick reads the echo of the one before, so what is owed stays one
// and the line's input never fills, and the next download's first frame leaves without a
// quiet period. Were the echoes left for the download to read, the driver's queue (1024
// bytes here, as a Windows driver's) would have dropped most of them, and the download would
// wait a whole stall period for echoes that can never come.
TEST_F(DownloaderTest, LongIdlePeriodOwesOneEchoAndFrameOneLeavesAtOnce) {
    link.capacity = 1024;
    constexpr int kTicks = 5000; // some 42 minutes at 500 ms
    std::uint32_t mostOwed = 0;
    for (int tick = 0; tick < kTicks; ++tick) {
        downloader.SendIdleByte();
        mostOwed = std::max(mostOwed, downloader.IdleEchoesOwed());
    }

    EXPECT_TRUE(downloader.Download(FramesOf(MixedSlots()), &observer).ok());

    EXPECT_EQ(mostOwed, 1u);
    EXPECT_LE(link.mostWaiting, 1u);
    EXPECT_EQ(PeriodsBeforeFrameOne(), 0);
    EXPECT_EQ(pause.sleeps, 0);
    EXPECT_EQ(std::ranges::count(link.written, download::kIdleByte), kTicks);
}

// Only the open port's idle echoes are owed: after the port was opened again, the echoes of
// idle bytes sent before are not waited for.
TEST_F(DownloaderTest, IdleEchoesOfAClosedPortAreNotAwaited) {
    link.sign = [](int, const std::uint8_t byte) {
        return FakeLink::Reply{{byte}, byte == download::kIdleByte ? 100 : 0};
    };
    downloader.SendIdleByte();
    link.OpenPort(1);

    EXPECT_TRUE(downloader.Download(FramesOf({}), &observer).ok());

    EXPECT_EQ(pause.sleeps, 0);
}

// --- The same download parked at every quiet period -------------------------------------

// What a download did, as the fakes saw it.
struct Course {
    Bytes written;
    Texts events; // with each quiet period as "sleep" or "await"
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
class ParkingDriver final : public download::QuietPeriodDriver {
public:
    void Park(const download::QuietPeriod period, download::PeriodEnd& ending,
              const std::coroutine_handle<> download) override {
        parked = download;
        this->period = period;
        this->ending = &ending;
        ++parks;
    }
    void Resume(const download::PeriodEnd end) {
        *ending = end;
        std::exchange(parked, {}).resume();
    }

    std::coroutine_handle<> parked;
    download::QuietPeriod period;
    download::PeriodEnd* ending = nullptr;
    int parks = 0;
};

struct ParkedCase {
    const char* name;
    FakeLink::Sign sign;
    EchoPace pace;
    int idleTicks = 0; // idle bytes sent before the download
};

void PrintTo(const ParkedCase& c, std::ostream* out) {
    *out << c.name;
}

// Runs one download on fresh fakes: straight through, or parked at every quiet period and
// resumed by the test once the period is over, which notes each period where the in-place
// download noted its sleep or its wait.
Course RunDownload(const ParkedCase& c, const bool parked) {
    Texts events;
    FakeLink link;
    FakeObserver observer(events);
    FakePause pause(events);
    link.sign = c.sign;
    link.onAwait = [&events] { events.emplace_back("await"); };
    ParkingDriver driver;
    std::optional<download::Downloader> downloader;
    if (parked) {
        downloader.emplace(link, c.pace, driver);
    } else {
        downloader.emplace(link, c.pace, pause);
    }
    for (int tick = 0; tick < c.idleTicks; ++tick) {
        downloader->SendIdleByte();
    }
    Course course;
    try {
        download::Task<DownloadOutcome> download =
            downloader->DownloadTask(FramesOf(MixedSlots()), &observer);
        download.Start();
        while (!download.Done()) {
            EXPECT_TRUE(parked);
            EXPECT_FALSE(driver.period.continuesLast);
            events.emplace_back(driver.period.endsOnInput ? "await" : "sleep");
            driver.Resume(download::PeriodEnd::TimeUp);
        }
        const DownloadOutcome outcome = download.Result();
        course.kind = outcome.kind;
        course.frame = outcome.frame;
        course.position = outcome.position;
    } catch (const ToolkitError&) {
        course.threw = true;
    }
    course.written = link.written;
    course.events = events;
    course.looks = link.looks;
    return course;
}

class DownloaderParkedTest : public ::testing::TestWithParam<ParkedCase> {};

// An event loop's download parks at each quiet period and is resumed once it is over; it must
// take the same course as one run straight through: the same bytes, looks, periods, progress
// and outcome, and a failure on the line reaches whoever resumed it.
TEST_P(DownloaderParkedTest, TakesTheSameCourseAsOneRunStraightThrough) {
    const Course straight = RunDownload(GetParam(), false);
    const Course parked = RunDownload(GetParam(), true);

    EXPECT_EQ(parked, straight);
    EXPECT_GT(
        std::ranges::count(parked.events, "sleep") + std::ranges::count(parked.events, "await"), 0);
}

FakeLink::Sign IdleEchoAfterLooks(const int looks) {
    return [looks](int, const std::uint8_t byte) {
        return FakeLink::Reply{{byte}, byte == download::kIdleByte ? looks : 1};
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
        ParkedCase{"EchoAfterOnePeriodSteady", FakeLink::EchoAfterLooks(1), EchoPace::Steady},
        ParkedCase{"EchoAfterOnePeriodFast", FakeLink::EchoAfterLooks(1), EchoPace::Fast},
        ParkedCase{"SilentInFrame3", FakeLink::SilentFrom(11), EchoPace::Fast},
        ParkedCase{"WrongEchoInFrame3", WrongEchoAfterOnePeriodAt(13), EchoPace::Steady},
        ParkedCase{"LateIdleEchoes", IdleEchoAfterLooks(7), EchoPace::Fast, 2},
        ParkedCase{"LineFailsInFrame2", ThrowsAt(7), EchoPace::Steady}),
    [](const ::testing::TestParamInfo<ParkedCase>& info) { return info.param.name; });

// A driver may wake a download whose line stirred without input (a Telnet command, a stale
// wake-up): the download looks, and parks again for the rest of the same period, which the
// stall rule does not count again. A silent sign is still given up after 20 periods.
TEST(DownloaderWakeTest, WakeWithoutInputContinuesThePeriod) {
    FakeLink link;
    link.sign = FakeLink::SilentFrom(1);
    ParkingDriver driver;
    download::Downloader downloader(link, EchoPace::Fast, driver);
    download::Task<DownloadOutcome> download = downloader.DownloadTask(FramesOf({}));

    download.Start();
    int newPeriods = 0;
    while (!download.Done()) {
        ASSERT_TRUE(driver.period.endsOnInput);
        if (driver.period.continuesLast) {
            driver.Resume(download::PeriodEnd::TimeUp);
        } else {
            ++newPeriods;
            driver.Resume(download::PeriodEnd::InputMayHaveCome);
        }
    }

    EXPECT_EQ(download.Result().kind, Kind::NoResponse);
    EXPECT_EQ(newPeriods, 20);
    EXPECT_EQ(driver.parks, 40);
    EXPECT_EQ(link.looks, 40); // one after every wake
    EXPECT_EQ(link.written, Bytes{0xCC});
}

// A download destroyed while parked (its loop gave up on it) leaves the engine idle, ready
// for the idle byte again.
TEST(DownloaderWakeTest, DownloadDestroyedWhileParkedLeavesTheEngineIdle) {
    FakeLink link;
    link.sign = FakeLink::SilentFrom(1);
    ParkingDriver driver;
    download::Downloader downloader(link, EchoPace::Steady, driver);
    {
        download::Task<DownloadOutcome> download = downloader.DownloadTask(FramesOf({}));
        download.Start();
        ASSERT_FALSE(download.Done());
        EXPECT_TRUE(downloader.IsRunning());
    }

    EXPECT_FALSE(downloader.IsRunning());
    downloader.SendIdleByte();
    EXPECT_EQ(link.written, (Bytes{0xCC, download::kIdleByte}));
}

} // namespace
} // namespace ledsign::download_test
