// The simulator's line on its own, without the program: its loop on the simulator's own
// pseudo-terminal, run on a thread of the test, with the test at the editor's end.

#include "line_loop_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "byte_log.h"
#include "pseudo_terminal_linux.h"
#include "support/pty_pair.h" // ReadFor, WriteAll
#include "support/sim_log.h"
#include "support/temp_dir.h"

namespace ledsign::tools_test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using tools::LineLoop;
using tools::LineSettings;

constexpr std::uint8_t kIdle = 0xAA;
// "AB" in slot 1 at luminance 2 and speed 3, the other slots empty.
const Bytes kDownload{0xCC, 0x23, 2, 0x00, 0x01, 0xCD, 0x11, 0, 0xCE, 0x11, 0, 0xCF, 0x11, 0};

// An end of the line that a test writes to: readable once written, as a stop signal is.
class Signal final {
public:
    Signal() : m_fd(::eventfd(0, EFD_CLOEXEC)) {}
    ~Signal() { ::close(m_fd); }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    int Fd() const { return m_fd; }
    void Raise() const {
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(m_fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    void Lower() const {
        std::uint64_t count = 0;
        ASSERT_EQ(::read(m_fd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    }

private:
    int m_fd;
};

class LineLoopTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_terminal.Open(), std::nullopt); }
    void TearDown() override { Stop(); }

    // The line runs on a thread of its own until Stop, as in the simulator with --show.
    void Start(const LineSettings& settings = {}) {
        m_loop.emplace(settings, m_terminal.Master(), m_log);
        m_loop->SetReporter([this](const tools::Response& response) {
            const std::lock_guard lock(m_mutex);
            m_reported.insert(m_reported.end(), response.lines.begin(), response.lines.end());
            m_reported.insert(m_reported.end(), response.faults.begin(), response.faults.end());
            m_changed.notify_all();
        });
        m_thread = std::thread([this] {
            const int stopFds[] = {m_stop.Fd()};
            m_problem = m_loop->Run(stopFds);
        });
    }
    void Stop() {
        if (m_thread.joinable()) {
            m_stop.Raise();
            m_thread.join();
            EXPECT_EQ(m_problem, std::nullopt);
        }
    }

    // The editor's end, opened as a terminal program opens a port.
    int OpenEditorEnd() const {
        return ::open(m_terminal.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }

    // Waits (5 s at most) until the line has reported `line`.
    bool WaitForReport(const std::string& line) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(
            lock, 5s, [&] { return std::ranges::find(m_reported, line) != m_reported.end(); });
    }
    std::vector<std::string> Reported() {
        const std::lock_guard lock(m_mutex);
        return m_reported;
    }

    tools::PseudoTerminal m_terminal;
    tools::ByteLog m_log;
    Signal m_stop;
    std::optional<LineLoop> m_loop;
    std::thread m_thread;
    std::optional<std::string> m_problem;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_reported;
};

TEST_F(LineLoopTest, EchoesEveryByteAndReportsWhatTheSignMadeOfIt) {
    Start();
    const int editor = OpenEditorEnd();
    ASSERT_GE(editor, 0);
    Bytes all(256);
    std::iota(all.begin(), all.end(), std::uint8_t{0});
    const Bytes sent = [&] {
        Bytes bytes{kIdle};
        bytes.insert(bytes.end(), kDownload.begin(), kDownload.end());
        bytes.insert(bytes.end(), all.begin(), all.end());
        return bytes;
    }();
    ASSERT_TRUE(test_support::WriteAll(editor, sent));
    EXPECT_EQ(test_support::ReadFor(editor, sent.size()), sent);
    ASSERT_TRUE(WaitForReport("download complete"));
    const std::vector<std::string> reported = Reported();
    EXPECT_EQ(std::vector<std::string>(reported.begin(), reported.begin() + 6),
              (std::vector<std::string>{
                  "idle bytes=1", R"(message slot=1 luminance=2 speed=3 text="AB")",
                  R"(message slot=2 luminance=1 speed=1 text="")",
                  R"(message slot=3 luminance=1 speed=1 text="")",
                  R"(message slot=4 luminance=1 speed=1 text="")", "download complete"}));
    ::close(editor);
}

// The terminal is the line as a real port would be: 8 bits clean, no echo of its own.
TEST_F(LineLoopTest, TheTerminalIsRawBeforeTheLineRuns) {
    termios settings{};
    ASSERT_EQ(::tcgetattr(m_terminal.Slave(), &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_EQ(settings.c_cflag & (CSIZE | CSTOPB | PARENB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B9600));
}

// Every echo goes out after its byte's time on the wire, behind the bytes ahead of it, and the
// delay on top; the log says when each byte came and went.
TEST_F(LineLoopTest, HoldsEachEchoBackForTheWireAndTheDelay) {
    const test_support::TempDir folder;
    ASSERT_TRUE(m_log.Open(folder / "bytes.log"));
    Start({.wire = true, .delay = 20ms, .faults = {}});
    const int editor = OpenEditorEnd();
    ASSERT_GE(editor, 0);
    const Bytes burst(8, kIdle);
    ASSERT_TRUE(test_support::WriteAll(editor, burst));
    EXPECT_EQ(test_support::ReadFor(editor, burst.size()), burst);
    ::close(editor);
    Stop();

    const std::vector<test_support::SimLogEntry> log =
        test_support::ReadSimLog(folder / "bytes.log");
    std::vector<double> received;
    std::vector<double> sent;
    for (const test_support::SimLogEntry& entry : log) {
        (entry.received ? received : sent).push_back(entry.seconds);
    }
    ASSERT_EQ(received.size(), burst.size());
    ASSERT_EQ(sent.size(), burst.size());
    // The bytes queue up on the wire: the nth is all there n byte times after the first came.
    const double wire = std::chrono::duration<double>(tools::kWireTime).count();
    const double delay = 0.020;
    // The log's microseconds are cut, not rounded.
    const double slack = 2e-6;
    for (std::size_t index = 0; index < sent.size(); ++index) {
        EXPECT_GE(sent[index] + slack, received[index] + wire + delay) << index;
        EXPECT_GE(sent[index] + slack, received.front() + (index + 1) * wire + delay) << index;
    }
}

// With the echo withheld, a download ends after 200 ms of silence; the next one is echoed.
TEST_F(LineLoopTest, SilenceEndsADownloadWhoseEchoIsWithheld) {
    Start({.wire = false, .delay = 0ms, .faults = {.stopEchoAt = 2}});
    const int editor = OpenEditorEnd();
    ASSERT_GE(editor, 0);
    ASSERT_TRUE(test_support::WriteAll(editor, Bytes{0xCC, 0x11}));
    EXPECT_EQ(test_support::ReadFor(editor, 1), Bytes{0xCC});
    EXPECT_TRUE(WaitForReport("bad frame: slot 1 cut off after its parameter"));
    // The parameter's echo never comes: the idle byte's is the next.
    ASSERT_TRUE(test_support::WriteAll(editor, Bytes{kIdle}));
    EXPECT_EQ(test_support::ReadFor(editor, 1), Bytes{kIdle});
    ::close(editor);
}

// With nobody holding the terminal's other end (the simulator's own hold apart, as when that
// is gone) the line is hung up: the loop pauses instead of failing or spinning, and serves
// each program that opens the port next.
TEST(LineLoopHangup, ServesEachNextOpener) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    char name[128] = {};
    ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
    tools::ByteLog log;
    LineLoop loop({}, master, log);
    const Signal stop;
    std::optional<std::string> problem;
    std::thread line([&] {
        const int stopFds[] = {stop.Fd()};
        problem = loop.Run(stopFds);
    });
    for (int opener = 0; opener < 3; ++opener) {
        const int editor = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(editor, 0);
        // Raw, or the terminal would echo the sign's echo back to it.
        termios settings{};
        ASSERT_EQ(::tcgetattr(editor, &settings), 0);
        ::cfmakeraw(&settings);
        ASSERT_EQ(::tcsetattr(editor, TCSANOW, &settings), 0);
        ASSERT_TRUE(test_support::WriteAll(editor, Bytes{0x41}));
        EXPECT_EQ(test_support::ReadFor(editor, 1), Bytes{0x41}) << "opener " << opener;
        ::close(editor);
    }
    stop.Raise();
    line.join();
    EXPECT_EQ(problem, std::nullopt);
    ::close(master);
}

// The line wakes for a descriptor it is told to watch (the simulator's watch on who holds
// the terminal) and for a stop, whichever comes.
TEST_F(LineLoopTest, HandsAWatchedDescriptorToItsHandlerAndStopsWhenTold) {
    Signal watched;
    std::mutex mutex;
    std::condition_variable handled;
    int calls = 0;
    m_loop.emplace(LineSettings{}, m_terminal.Master(), m_log);
    m_loop->Watch(watched.Fd(), [&] {
        watched.Lower();
        const std::lock_guard lock(mutex);
        ++calls;
        handled.notify_all();
    });
    m_thread = std::thread([this] {
        const int stopFds[] = {m_stop.Fd()};
        m_problem = m_loop->Run(stopFds);
    });
    for (int raised = 1; raised <= 2; ++raised) {
        watched.Raise();
        std::unique_lock lock(mutex);
        EXPECT_TRUE(handled.wait_for(lock, 5s, [&] { return calls >= raised; }));
    }
    Stop();
    EXPECT_EQ(calls, 2);
}

} // namespace
} // namespace ledsign::tools_test
