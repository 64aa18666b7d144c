// Downloads to several lines at once from one event loop, on real pseudo-terminals: against
// sign simulators at both paces, and beside them a sign that never answers and a line that has
// hung up.

#include "download/download_loop_linux.h"

#include <gtest/gtest.h>

#include <array>
#include <coroutine>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "download/downloader.h"
#include "download/downloader_frames.h"
#include "download/sleeping_observer.h"
#include "link/serial_link.h"
#include "support/pty_pair.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

using ledsign::download_test::FramesOf;
using ledsign::download_test::FullMessage;
using ledsign::download_test::FullSlots;
using ledsign::download_test::MessageLine;
using ledsign::signtext::MessageSlot;
using Slots = std::array<MessageSlot, 4>;
using Texts = std::vector<std::string>;
using Kind = ledsign::download::DownloadOutcome::Kind;

// The line as the download sees it, counting its looks (reads) at the input, and anyone
// else's look at how much waits.
class CountingLink final : public ledsign::link::ForwardingLink {
public:
    using ForwardingLink::ForwardingLink;

    std::size_t ReadInput(const std::span<std::uint8_t> buffer) override {
        ++looks;
        return ForwardingLink::ReadInput(buffer);
    }
    std::uint32_t InputCount() override {
        ++looks;
        return ForwardingLink::InputCount();
    }

    int looks = 0;
};

// The loop's driver for a line, counting the quiet periods that begin (not their rests after
// a wake without input).
class CountingDriver final : public ledsign::download::QuietPeriodDriver {
public:
    explicit CountingDriver(ledsign::download::QuietPeriodDriver& driver) : m_driver(driver) {}

    void Park(const ledsign::download::QuietPeriod period, ledsign::download::PeriodEnd& ending,
              const std::coroutine_handle<> download) override {
        periods += period.continuesLast ? 0 : 1;
        m_driver.Park(period, ending, download);
    }

    int periods = 0;

private:
    ledsign::download::QuietPeriodDriver& m_driver;
};

// One line of the loop with its own download of `slots`.
struct LoopedDownload {
    LoopedDownload(const std::filesystem::path& device, const std::filesystem::path& locks,
                   ledsign::download::DownloadLoop& loop, const ledsign::download::EchoPace pace,
                   const Slots& slots)
        : link({}, locks, nullptr), driver(loop.DriverFor(counted)),
          downloader(counted, pace, driver), slots(slots) {
        link.OpenDevice(device);
    }

    ledsign::download::Task<void> Download() {
        outcome = co_await downloader.DownloadTask(FramesOf(slots));
        link.ClosePort();
    }
    bool Delivered() const { return outcome.ok(); }

    ledsign::link::SerialLink link;
    CountingLink counted{link};
    CountingDriver driver;
    ledsign::download::Downloader downloader;
    Slots slots;
    ledsign::download::DownloadOutcome outcome;
};

class DownloadLoopTest : public ::testing::Test {
protected:
    LoopedDownload& Add(const std::filesystem::path& device, const ledsign::download::EchoPace pace,
                        const Slots& slots) {
        LoopedDownload& download = *m_downloads.emplace_back(
            std::make_unique<LoopedDownload>(device, m_locks.Path(), loop, pace, slots));
        EXPECT_TRUE(download.link.IsOpen()) << device;
        return download;
    }
    void RunAll() {
        std::vector<ledsign::download::Task<void>> tasks;
        for (const auto& download : m_downloads) {
            tasks.push_back(download->Download());
        }
        loop.Run(tasks);
    }
    // The simulator decoded `slots` as one complete download.
    static void ExpectDecoded(ledsign::test_support::SimProcess& sign, const Slots& slots) {
        ASSERT_TRUE(sign.WaitForOutput("download complete"));
        const Texts lines = sign.LinesStartingWith("message ");
        ASSERT_EQ(lines.size(), 4u);
        for (std::size_t n = 1; n <= 4; ++n) {
            EXPECT_EQ(lines[n - 1], MessageLine(static_cast<int>(n), slots[n - 1]));
        }
    }

    ledsign::test_support::TempDir m_folder;
    ledsign::test_support::TempDir m_locks;
    ledsign::download::DownloadLoop loop;
    std::vector<std::unique_ptr<LoopedDownload>> m_downloads;
};

// Each line keeps its own pace: the fast one four full messages, the steady one (50 ms a byte)
// a short download, both at once and whole.
TEST_F(DownloadLoopTest, LinesAtBothPacesEachGetTheirWholeDownload) {
    ledsign::test_support::SimProcess fastSign(m_folder / "fast", {"--wire"});
    ledsign::test_support::SimProcess steadySign(m_folder / "steady", {"--wire"});
    const Slots full = FullSlots();
    const Slots brief{MessageSlot{"HI", 2, 7}, MessageSlot{}, MessageSlot{"", 4, 4},
                      MessageSlot{"", 9, 9}};
    LoopedDownload& fast = Add(fastSign.LinkPath(), ledsign::download::EchoPace::Fast, full);
    LoopedDownload& steady = Add(steadySign.LinkPath(), ledsign::download::EchoPace::Steady, brief);

    RunAll();

    EXPECT_TRUE(fast.Delivered());
    EXPECT_TRUE(steady.Delivered());
    ExpectDecoded(fastSign, full);
    ExpectDecoded(steadySign, brief);
}

// Beside a sign that answers: one that never does, and a line hung up (its terminal's other
// end closed, so its descriptor stays readable with nothing to read). The silent one gives up
// on its first byte after the stall rule's 20 quiet periods, having looked once after each (the
// fast pace has no look at once). The hung-up one gives up on its first byte at once, with the
// line's error: no quiet period is spent on it, and its descriptor does not wake the loop again
// and again.
TEST_F(DownloadLoopTest, SilentLinesGiveUpByTheStallRuleAndHungUpOnesAtOnce) {
    ledsign::test_support::SimProcess sign(m_folder / "sign", {"--wire"});
    ledsign::test_support::PtyPair silentLine;
    ledsign::test_support::PtyPair hungUpLine;
    const Slots slots{MessageSlot{FullMessage(3), 4, 4}, MessageSlot{"A", 1, 1}, MessageSlot{},
                      MessageSlot{"B", 9, 9}};
    LoopedDownload& answering = Add(sign.LinkPath(), ledsign::download::EchoPace::Fast, slots);
    LoopedDownload& silent = Add(silentLine.SlavePath(), ledsign::download::EchoPace::Fast, slots);
    LoopedDownload& hungUp = Add(hungUpLine.SlavePath(), ledsign::download::EchoPace::Fast, slots);
    hungUpLine.CloseMaster();

    RunAll();

    EXPECT_TRUE(answering.Delivered());
    ExpectDecoded(sign, slots);
    for (LoopedDownload* const gaveUp : {&silent, &hungUp}) {
        EXPECT_EQ(gaveUp->outcome.kind, Kind::NoResponse);
        EXPECT_EQ(gaveUp->outcome.frame, 1);
        EXPECT_EQ(gaveUp->outcome.position, 1);
    }
    EXPECT_EQ(silent.driver.periods, 20);
    EXPECT_FALSE(silent.outcome.lineError);
    EXPECT_EQ(silentLine.ReadMaster(2, std::chrono::milliseconds(100)),
              std::vector<std::uint8_t>{0xCC});
    EXPECT_EQ(silent.counted.looks, 20);
    EXPECT_EQ(hungUp.driver.periods, 0);
    ASSERT_TRUE(hungUp.outcome.lineError);
    EXPECT_EQ(hungUp.outcome.lineError->reason, ledsign::link::PortError::Reason::DeviceFailed);
    // One last look at the failed line, not one after each wake of its descriptor.
    EXPECT_LE(hungUp.counted.looks, 2);
}

} // namespace
