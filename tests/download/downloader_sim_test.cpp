#include "download/downloader.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "download/downloader_frames.h"
#include "download/sleeping_observer.h"
#include "link/serial_link.h"
#include "support/ser2net_process.h"
#include "support/sim_log.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using ledsign::download::DownloadOutcome;
using ledsign::download_test::FramesOf;
using ledsign::download_test::FullSlots;
using ledsign::download_test::LineOf;
using ledsign::download_test::MessageLine;
using ledsign::signtext::MessageSlot;
using ledsign::test_support::ReadSimLog;
using ledsign::test_support::SimLogEntry;
using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;

using ledsign::download_test::SleepingObserver;
using Slots = std::array<MessageSlot, 4>;

// Frame lengths 14, 3, 10 and 4: bytes 1-14, 15-17, 18-27 and 28-31 of a download.
Slots ShortSlots() {
    return {MessageSlot{"HELLO WORLD", 2, 7}, MessageSlot{"", 1, 1}, MessageSlot{"SIGN 42", 4, 3},
            MessageSlot{"Z", 9, 9}};
}

// The line to the simulator: its pseudo-terminal, or the same behind ser2net as a network
// port, which com1 leads to through a COM1 file holding the URL.
enum class Line { Pty, RawTcp, Rfc2217 };

std::string NameOf(const Line line) {
    switch (line) {
    case Line::Pty:
        return "";
    case Line::RawTcp:
        return "RawTcp";
    case Line::Rfc2217:
        return "Rfc2217";
    }
    return "?";
}

class DownloaderSimTest : public ::testing::Test {
protected:
    // Starts the simulator with `faults` and opens port 1 on the line to it.
    void Start(std::vector<std::string> faults, const Line line = Line::Pty) {
        faults.insert(faults.end(), {"--log", m_logPath.string()});
        if (line == Line::Pty) {
            m_sim.emplace(m_folder / "COM1", faults);
        } else {
            m_sim.emplace(m_folder / "sign", faults);
            m_ser2net.emplace(m_sim->PtyPath());
            std::ofstream(m_folder / "COM1")
                << (line == Line::RawTcp ? m_ser2net->RawUrl() : m_ser2net->TelnetUrl()) << "\n";
        }
        m_link.OpenPort(1);
        ASSERT_TRUE(m_link.IsOpen()) << testing::PrintToString(m_portErrors);
    }

    // Downloads `slots` with `downloader`, straight through.
    DownloadOutcome Send(ledsign::download::Downloader& with, const Slots& sent) {
        slots = sent;
        return with.Download(FramesOf(sent), &watch);
    }
    DownloadOutcome Send(const Slots& sent) { return Send(downloader, sent); }

    // An idle byte behind the download: once the simulator has logged it, everything the
    // download put on the line is in the log too.
    std::vector<SimLogEntry> LogAfterIdleMark() {
        downloader.SendIdleByte();
        const auto end = std::chrono::steady_clock::now() + 5s;
        std::vector<SimLogEntry> log = ReadSimLog(m_logPath);
        while (ledsign::test_support::ReceivedBytes(log).empty() ||
               ledsign::test_support::ReceivedBytes(log).back() != ledsign::download::kIdleByte) {
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "the idle byte never reached the simulator";
                break;
            }
            std::this_thread::sleep_for(10ms);
            log = ReadSimLog(m_logPath);
        }
        return log;
    }

    // After a download that worked: the sign decoded the four messages, and the line carried
    // their frames and nothing else.
    void ExpectDelivered(const DownloadOutcome& outcome) {
        EXPECT_TRUE(outcome.ok());
        ASSERT_TRUE(m_sim->WaitForOutput("download complete"));
        const Texts lines = m_sim->LinesStartingWith("message ");
        ASSERT_EQ(lines.size(), 4u);
        for (int n = 1; n <= 4; ++n) {
            EXPECT_EQ(lines[n - 1], MessageLine(n, slots[n - 1]));
        }
        Bytes expected = LineOf(slots);
        expected.push_back(ledsign::download::kIdleByte);
        EXPECT_EQ(ledsign::test_support::ReceivedBytes(LogAfterIdleMark()), expected);
    }

    ledsign::test_support::TempDir m_folder;
    ledsign::test_support::TempDir m_locks;
    std::filesystem::path m_logPath = m_folder / "sim.log";
    std::optional<ledsign::test_support::SimProcess> m_sim;
    std::optional<ledsign::test_support::Ser2netProcess> m_ser2net;
    Texts m_portErrors;
    ledsign::link::SerialLink m_link{
        m_folder.Path(), m_locks.Path(), [this](const ledsign::link::PortError& error) {
            m_portErrors.push_back(ledsign::link::DescribePortError(error));
        }};
    SleepingObserver watch;
    Slots slots{};
    ledsign::download::Downloader downloader{m_link, ledsign::download::EchoPace::Steady, watch};
};

TEST_F(DownloaderSimTest, FourFullMessagesArriveByteForByteAndDecoded) {
    Start({});

    ExpectDelivered(Send(FullSlots()));
    EXPECT_TRUE(m_portErrors.empty());
}

using Kind = ledsign::download::DownloadOutcome::Kind;

struct SimFaultCase {
    const char* name;
    std::vector<std::string> faults;
    Kind kind;            // no echo or a wrong one
    std::size_t received; // the first N bytes of the download reach the sign, no more
    int frame;            // where it stopped
    int position;
    int completeFrames; // frames the sign got whole before the stop
};

class DownloaderSimFaultTest : public DownloaderSimTest,
                               public ::testing::WithParamInterface<
                                   std::tuple<SimFaultCase, ledsign::download::EchoPace, Line>> {};

// The fast pace gives up by the same rule and reports alike, and so does a network port.
TEST_P(DownloaderSimFaultTest, StopsWithTheRightMessagesAndNothingMoreOnTheLine) {
    const auto& [c, pace, kind] = GetParam();
    Start(c.faults, kind);
    ledsign::download::Downloader paced(m_link, pace, watch);

    const DownloadOutcome outcome = Send(paced, ShortSlots());

    EXPECT_EQ(watch.frame, c.frame);
    EXPECT_EQ(watch.position, c.position);
    const Bytes line = LineOf(slots);
    Bytes expected(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(c.received));
    expected.push_back(ledsign::download::kIdleByte);
    EXPECT_EQ(ledsign::test_support::ReceivedBytes(LogAfterIdleMark()), expected);
    Texts frames;
    for (int n = 1; n <= c.completeFrames; ++n) {
        frames.push_back(MessageLine(n, slots[n - 1]));
    }
    EXPECT_EQ(m_sim->LinesStartingWith("message "), frames);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.frame, c.frame);
    EXPECT_EQ(outcome.position, c.position);
    EXPECT_EQ(outcome.sent, line[c.received - 1]);
}

const SimFaultCase kSimFaults[] = {
    {"NoEchoFromTheFirstByte", {"--stop-echo-at", "1"}, Kind::NoResponse, 1, 1, 1, 0},
    {"NoEchoInFrame3", {"--stop-echo-at", "20"}, Kind::NoResponse, 20, 3, 3, 2},
    {"WrongEchoOfALengthByte", {"--wrong-echo-at", "17"}, Kind::WrongEcho, 17, 2, 3, 2},
    {"WrongEchoInFrame3", {"--wrong-echo-at", "22"}, Kind::WrongEcho, 22, 3, 5, 2},
    // The extra byte stands in the queue ahead of the next echo and is compared with it.
    {"SurplusWithinAFrame", {"--surplus-at", "4"}, Kind::WrongEcho, 5, 1, 5, 0},
};

std::string FaultTestName(const ::testing::TestParamInfo<DownloaderSimFaultTest::ParamType>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == ledsign::download::EchoPace::Steady ? "Steady" : "Fast") +
           NameOf(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Downloader, DownloaderSimFaultTest,
                         ::testing::Combine(::testing::ValuesIn(kSimFaults),
                                            ::testing::Values(ledsign::download::EchoPace::Steady,
                                                              ledsign::download::EchoPace::Fast),
                                            ::testing::Values(Line::Pty)),
                         FaultTestName);

INSTANTIATE_TEST_SUITE_P(OverTheNetwork, DownloaderSimFaultTest,
                         ::testing::Combine(::testing::ValuesIn(kSimFaults),
                                            ::testing::Values(ledsign::download::EchoPace::Fast),
                                            ::testing::Values(Line::RawTcp, Line::Rfc2217)),
                         FaultTestName);

// With the wire's time on, the fast pace wakes for every echo instead of sleeping for it.
TEST_F(DownloaderSimTest, FastPaceDeliversEveryByteWithoutSleeping) {
    Start({"--wire"});
    ledsign::download::Downloader fast(m_link, ledsign::download::EchoPace::Fast, watch);

    EXPECT_TRUE(Send(fast, FullSlots()).ok());

    EXPECT_EQ(watch.sleeps, 0);
    ASSERT_TRUE(m_sim->WaitForOutput("download complete"));
    EXPECT_EQ(m_sim->LinesStartingWith("message ").size(), 4u);
    Bytes expected = LineOf(slots);
    expected.push_back(ledsign::download::kIdleByte);
    EXPECT_EQ(ledsign::test_support::ReceivedBytes(LogAfterIdleMark()), expected);
}

TEST_F(DownloaderSimTest, IdleChatterIsPurgedAndNeverTakenForAnEcho) {
    Start({"--idle-chatter"});
    // The sign echoes the idle byte and chatters after it: four bytes wait when the download
    // starts.
    downloader.SendIdleByte();
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (m_link.InputCount() < 4 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(m_link.InputCount(), 4u);

    EXPECT_TRUE(Send(ShortSlots()).ok());

    ASSERT_TRUE(m_sim->WaitForOutput("download complete"));
    EXPECT_EQ(m_sim->LinesStartingWith("message ").size(), 4u);
    Bytes expected{ledsign::download::kIdleByte};
    const Bytes line = LineOf(slots);
    expected.insert(expected.end(), line.begin(), line.end());
    expected.push_back(ledsign::download::kIdleByte);
    EXPECT_EQ(ledsign::test_support::ReceivedBytes(LogAfterIdleMark()), expected);
}

struct LateIdleEchoCase {
    const char* name;
    int delayMs; // every echo comes this much late, the idle byte's too
    int ticks;   // idle bytes sent just before "Download"
};

void PrintTo(const LateIdleEchoCase& c, std::ostream* out) {
    *out << c.name;
}

class DownloaderLateIdleEchoTest : public DownloaderSimTest,
                                   public ::testing::WithParamInterface<LateIdleEchoCase> {};

// The idle byte goes out just before the download: its echo, still on its way when the
// frames start, must not pass for the echo of the first header.
TEST_P(DownloaderLateIdleEchoTest, DownloadSucceedsAndTheLineCarriesNothingElse) {
    const LateIdleEchoCase& c = GetParam();
    Start({"--wire", "--delay", std::to_string(c.delayMs)});

    for (int tick = 0; tick < c.ticks; ++tick) {
        downloader.SendIdleByte();
    }
    // Four empty frames keep the slow echoes few.
    EXPECT_TRUE(Send({}).ok());

    ASSERT_TRUE(m_sim->WaitForOutput("download complete"));
    Bytes expected(static_cast<std::size_t>(c.ticks), ledsign::download::kIdleByte);
    const Bytes line = LineOf(slots);
    expected.insert(expected.end(), line.begin(), line.end());
    expected.push_back(ledsign::download::kIdleByte);
    EXPECT_EQ(ledsign::test_support::ReceivedBytes(LogAfterIdleMark()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Downloader, DownloaderLateIdleEchoTest,
    ::testing::Values(LateIdleEchoCase{"Delay30", 30, 1}, LateIdleEchoCase{"Delay300", 300, 1},
                      // Longer than the idle interval: two idle echoes are on their way.
                      LateIdleEchoCase{"Delay700TwoIdleBytes", 700, 2}),
    [](const ::testing::TestParamInfo<LateIdleEchoCase>& info) { return info.param.name; });

// com1 -> com2 -> com1 with an idle byte sent to com2: its echo is owed by a port that has
// been closed since, so the download on com1 does not wait for it.
TEST_F(DownloaderSimTest, IdleEchoOwedByAClosedPortIsNotAwaited) {
    const std::vector<std::string> slowSign{"--wire", "--delay", "700"};
    ledsign::test_support::SimProcess com2(m_folder / "COM2", slowSign);
    Start(slowSign);

    m_link.OpenPort(2);
    ASSERT_TRUE(m_link.IsOpen());
    downloader.SendIdleByte();
    m_link.OpenPort(1);
    ASSERT_TRUE(m_link.IsOpen());
    EXPECT_TRUE(Send({}).ok());

    EXPECT_EQ(watch.sleepsBeforeFrames, 0);
    Bytes expected = LineOf(slots);
    expected.push_back(ledsign::download::kIdleByte);
    EXPECT_EQ(ledsign::test_support::ReceivedBytes(LogAfterIdleMark()), expected);
}

class DownloaderNetworkTest
    : public DownloaderSimTest,
      public ::testing::WithParamInterface<std::tuple<Line, ledsign::download::EchoPace>> {};

// Over a network port the sign gets the same bytes as over its serial line, at both paces (the
// 50 ms pace with short messages, to keep the test quick).
TEST_P(DownloaderNetworkTest, FramesArriveByteForByte) {
    const auto& [line, pace] = GetParam();
    Start({}, line);
    ledsign::download::Downloader paced(m_link, pace, watch);

    ExpectDelivered(
        Send(paced, pace == ledsign::download::EchoPace::Fast ? FullSlots() : ShortSlots()));
    EXPECT_FALSE(m_link.LineError());
}

INSTANTIATE_TEST_SUITE_P(Downloader, DownloaderNetworkTest,
                         ::testing::Combine(::testing::Values(Line::RawTcp, Line::Rfc2217),
                                            ::testing::Values(ledsign::download::EchoPace::Steady,
                                                              ledsign::download::EchoPace::Fast)),
                         [](const auto& info) {
                             return NameOf(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == ledsign::download::EchoPace::Steady
                                         ? "Steady"
                                         : "Fast");
                         });

class DownloaderServerGone : public DownloaderSimTest,
                             public ::testing::WithParamInterface<Line> {};

// ser2net ends while frame 2 is on the line: the download stops as for a sign that stopped
// answering, never as a success, and the link tells why.
TEST_P(DownloaderServerGone, EndsTheDownloadLikeAVanishedSign) {
    Start({}, GetParam());
    watch.onByteSent = [this] {
        if (watch.frame == 2 && watch.position == 2) {
            m_ser2net->Stop();
        }
    };

    const DownloadOutcome outcome = Send(ShortSlots());

    EXPECT_EQ(outcome.kind, Kind::NoResponse);
    EXPECT_EQ(outcome.frame, 2);
    // The outcome carries the line's own word for it.
    ASSERT_TRUE(outcome.lineError);
    EXPECT_EQ(outcome.lineError->reason, ledsign::link::PortError::Reason::ConnectionClosed);
    ASSERT_TRUE(m_link.LineError());
    EXPECT_EQ(ledsign::link::DescribePortError(*m_link.LineError()),
              "com1 (" + (m_folder / "COM1").string() + " -> " +
                  (GetParam() == Line::RawTcp ? m_ser2net->RawUrl() : m_ser2net->TelnetUrl()) +
                  "): connection closed by the server");
    // Frame 1 whole and the start of frame 2 reached the sign, nothing after.
    const Bytes line = LineOf(slots);
    const Bytes received = ledsign::test_support::ReceivedBytes(ReadSimLog(m_logPath));
    EXPECT_LE(received.size(), 14u + 2u);
    EXPECT_GE(received.size(), 14u + 1u);
    EXPECT_TRUE(std::equal(received.begin(), received.end(), line.begin()));
}

// Between downloads: the idle bytes to a server that has gone are lost without a word (no
// SIGPIPE ends the program), and the next download stops at its first byte.
TEST_P(DownloaderServerGone, WhileIdleLosesTheIdleBytesQuietly) {
    Start({}, GetParam());
    m_ser2net->Stop();
    for (int tick = 0; tick < 5; ++tick) {
        downloader.SendIdleByte();
        std::this_thread::sleep_for(20ms);
    }

    const DownloadOutcome outcome = Send(ShortSlots());

    EXPECT_EQ(outcome.kind, Kind::NoResponse);
    EXPECT_EQ(outcome.frame, 1);
    EXPECT_EQ(outcome.position, 1);
    ASSERT_TRUE(m_link.LineError());
    EXPECT_EQ(m_link.LineError()->reason, ledsign::link::PortError::Reason::ConnectionClosed);
}

INSTANTIATE_TEST_SUITE_P(Downloader, DownloaderServerGone,
                         ::testing::Values(Line::RawTcp, Line::Rfc2217),
                         [](const auto& info) { return NameOf(info.param); });

} // namespace
