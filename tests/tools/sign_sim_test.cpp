// The sign simulator, run as its own process and talked to over its pseudo-terminal.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/child_process.h"
#include "link/serial_link.h"
#include "link/uucp_lock_posix.h"
#include "support/pty_pair.h"
#include "support/scoped_environment.h"
#include "support/sim_log.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using ledsign::test_support::ScopedEnvironment;
using ledsign::test_support::SimProcess;
using ledsign::test_support::TempDir;

// The sign's characters in code order: the code of a character is its position here.
constexpr std::string_view kSignCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ~ '\"#$%&!()<>*,.;:+-=/?@0123456789";
// Byte sent between downloads. The simulator reports each run of it as "idle bytes=N", and it also
// ends a frame that is in progress.
constexpr std::uint8_t kIdle = 0xAA;
// Lower bound for one byte's time on the line under --wire. The tests only check that echoes take
// at least this long, never an upper limit.
constexpr auto kWireTime = std::chrono::microseconds(1041);

// One slot's contents as Frame encodes them. Luminance and speed share one byte, four bits each,
// and the simulator accepts only 1 to 9 for both.
struct Message {
    int luminance;
    int speed;
    std::string_view text;
};

// Encodes one slot as header 0xCB + slot (0xCC for slot 1), then a parameter byte with luminance
// in the high nibble and speed in the low one (luminance 1, speed 1 gives 0x11), then a length
// byte, then one code per character. Each code is the character's position in kSignCharacters. A
// character missing from that list fails the test through EXPECT_NE, but a byte is still appended
// for it. Example: slot 1, luminance 2, speed 3, text "AB" gives CC 23 02 00 01.
Bytes Frame(const int slot, const Message& message) {
    Bytes bytes{static_cast<std::uint8_t>(0xCB + slot),
                static_cast<std::uint8_t>(message.luminance * 16 + message.speed),
                static_cast<std::uint8_t>(message.text.size())};
    for (const char character : message.text) {
        const auto code = kSignCharacters.find(character);
        EXPECT_NE(code, std::string_view::npos) << character;
        bytes.push_back(static_cast<std::uint8_t>(code));
    }
    return bytes;
}

// Concatenates the four frames in slot order 1 to 4, with messages[0] going to slot 1. That is the
// order the simulator demands. For kMessages this is 8 + 63 + 3 + 20 = 94 bytes, because
// kSignCharacters holds 60 characters.
Bytes Download(const std::array<Message, 4>& messages) {
    Bytes bytes;
    for (int slot = 1; slot <= 4; ++slot) {
        const Bytes frame = Frame(slot, messages[slot - 1]);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

// Concatenates byte runs in the order given. It is used to surround downloads with idle bytes and
// to put a bad frame in front of a good download.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A download whose parameter byte of slot 1 is XON (0x11) and whose codes hold 0x00 and 0x13.
const std::array<Message, 4> kMessages{{
    {1, 1, "HELLO"},
    {9, 9, kSignCharacters},
    {3, 7, ""},
    {5, 2, "SAY \"HI\" AT 12:30"},
}};

// The lines the simulator prints for kMessages, in slot order. The text is quoted as it stands, so
// the quotes inside slot 4's text appear unescaped, and slot 3's empty text prints as "".
const std::vector<std::string> kMessageLines{
    R"(message slot=1 luminance=1 speed=1 text="HELLO")",
    std::string(R"(message slot=2 luminance=9 speed=9 text=")") + std::string(kSignCharacters) +
        "\"",
    R"(message slot=3 luminance=3 speed=7 text="")",
    R"(message slot=4 luminance=5 speed=2 text="SAY "HI" AT 12:30")",
};

// The editor's end of the line, opened the way a terminal program would, without settings of
// its own: what it sees is what the simulator made of the terminal.
class Line final {
public:
    // O_NONBLOCK lets Receive poll under its own timeout, and O_NOCTTY keeps the terminal from
    // becoming the test's controlling terminal. A failed open leaves m_fd negative; callers check
    // this through Fd().
    explicit Line(const fs::path& device)
        : m_fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    // Closes only a descriptor that did open. Copying is deleted so that each descriptor is closed
    // exactly once.
    ~Line() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    int Fd() const { return m_fd; }
    // Writes every byte or fails the test. ASSERT_TRUE returns only from Send itself, so the
    // calling test carries on after a failed write.
    void Send(const Bytes& bytes) const {
        ASSERT_TRUE(ledsign::test_support::WriteAll(m_fd, bytes));
    }
    // Gathers up to count bytes until the timeout. Tests treat a short or empty result as bytes
    // that never came back.
    Bytes Receive(const std::size_t count, const std::chrono::milliseconds timeout = 5s) const {
        return ledsign::test_support::ReadFor(m_fd, count, timeout);
    }
    // Sends one byte and gives what came back, waiting for one byte at most `timeout`.
    Bytes Exchange(const std::uint8_t byte, const std::chrono::milliseconds timeout = 5s) const {
        Send({byte});
        return Receive(1, timeout);
    }

private:
    // Descriptor of the opened link, or negative when the open failed.
    int m_fd;
};

class SignSimTest : public testing::Test {
protected:
    // The link the simulator is told to create. It sits inside the per-test folder, so tests never
    // meet each other's links.
    fs::path LinkPath() const { return m_folder / "COM1"; }

    // Fresh folder for each test. It holds the link, the byte logs and any foreign entries a test
    // plants there.
    TempDir m_folder;
};

// The link and the ready line must exist as soon as SimProcess returns, before any client opens
// the link. The pseudo-terminal must already be in raw 8-bit mode, so a client that changes no
// settings still gets bytes untranslated.
TEST_F(SignSimTest, LinksARawTerminalBeforeAnyoneOpensIt) {
    SimProcess sim(LinkPath());
    // The link points straight at the pseudo-terminal. The ready line names the terminal first and
    // the link second.
    EXPECT_EQ(fs::read_symlink(LinkPath()), sim.PtyPath());
    EXPECT_EQ(sim.Output(), "ready " + sim.PtyPath().string() + " " + LinkPath().string() + "\n");

    const Line line(LinkPath());
    ASSERT_GE(line.Fd(), 0);
    // With echo, canonical mode, signal keys and software flow control cleared, and output
    // processing off, every byte can pass through unchanged.
    termios settings{};
    ASSERT_EQ(::tcgetattr(line.Fd(), &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

    // The bytes a cooked terminal would translate, swallow or echo by itself come back once,
    // from the simulated sign.
    const Bytes touchy{0x0D, 0x0A, 0x11, 0x13, 0x00, 0x03, 0x7F};
    line.Send(touchy);
    EXPECT_EQ(line.Receive(touchy.size()), touchy);
    // Nothing more arrives within 100 ms, so each byte came back exactly once and the terminal
    // added no echo of its own.
    EXPECT_TRUE(line.Receive(1, 100ms).empty());
}

// All 256 byte values are sent in one write and must come back in order. iota on uint8_t runs from
// 0 to 255 over the 256 elements.
TEST_F(SignSimTest, EchoesEveryByteValueUnchanged) {
    SimProcess sim(LinkPath());
    const Line line(LinkPath());
    Bytes all(256);
    std::iota(all.begin(), all.end(), std::uint8_t{0});
    line.Send(all);
    EXPECT_EQ(line.Receive(all.size()), all);
    EXPECT_TRUE(line.Receive(1, 100ms).empty());
}

TEST_F(SignSimTest, PrintsEachMessageOfADownloadDecoded) {
    SimProcess sim(LinkPath());
    const Line line(LinkPath());
    const Bytes download = Download(kMessages);
    // Three idle bytes, a download, one idle byte, then the same download again. Each idle run is
    // reported by its length, and each download is decoded on its own.
    const Bytes sent = Join({{kIdle, kIdle, kIdle}, download, {kIdle}, download});
    line.Send(sent);
    EXPECT_EQ(line.Receive(sent.size()), sent);
    // Waiting for the second completion ensures that both downloads are decoded before the output
    // is inspected.
    ASSERT_TRUE(sim.WaitForCount("download complete", 2));

    std::vector<std::string> expected = kMessageLines;
    expected.insert(expected.end(), kMessageLines.begin(), kMessageLines.end());
    EXPECT_EQ(sim.LinesStartingWith("message "), expected);
    // Idle runs are counted separately, so the run of 3 and the run of 1 give two lines, not one
    // total of 4.
    EXPECT_EQ(sim.LinesStartingWith("idle bytes="),
              (std::vector<std::string>{"idle bytes=3", "idle bytes=1"}));
    EXPECT_TRUE(sim.LinesStartingWith("bad frame:").empty());

    // The message lines come before the line that completes their download.
    const std::string output = sim.Output();
    // Slot 4's line must appear before the first completion line, so a download's messages are
    // printed as its frames finish.
    EXPECT_LT(output.find(kMessageLines[3]), output.find("download complete"));
    // A trailing run of two idle bytes. After Stop it appears as the last line of output,
    // following the second completion.
    line.Send({kIdle, kIdle});
    ASSERT_EQ(line.Receive(2).size(), 2u);
    // Status 0 means the simulator ended normally when stopped.
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(sim.Output().ends_with("download complete\nidle bytes=2\n")) << sim.Output();
}

// name becomes the test's suffix. bytes are sent ahead of a whole download. line is the single
// bad-frame report expected for them.
struct BadFrameCase {
    const char* name;
    Bytes bytes;
    const char* line;
};

class SignSimBadFrame : public SignSimTest, public testing::WithParamInterface<BadFrameCase> {};

// Each bad prefix must give exactly one report and be echoed like any other bytes. The decoder
// must then be ready again, so that the following download's four messages are the last four lines
// printed.
TEST_P(SignSimBadFrame, IsReportedAndTheNextDownloadStillDecodes) {
    const BadFrameCase& param = GetParam();
    SimProcess sim(LinkPath());
    const Line line(LinkPath());
    const Bytes sent = Join({param.bytes, Download(kMessages)});
    line.Send(sent);
    EXPECT_EQ(line.Receive(sent.size()), sent) << "bad frames are echoed all the same";
    ASSERT_TRUE(sim.WaitForOutput("download complete")) << sim.Output();

    EXPECT_EQ(sim.LinesStartingWith("bad frame:"), std::vector<std::string>{param.line});
    const std::vector<std::string> messages = sim.LinesStartingWith("message ");
    // A prefix that starts with the valid kFirstFrame may print a message of its own, so only the
    // last four message lines are compared.
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(messages.end() - 4, messages.end()), kMessageLines);
}

// A valid slot 1 frame, CC 23 02 00 01, used to place a fault right after a good frame.
const Bytes kFirstFrame = Frame(1, {2, 3, "AB"});

// Each report names the slot and the offending byte. 0xA1 means luminance 10 and 0x10 means speed
// 0. 0x3C is code 60, one past the last code 59. An out-of-order header report names the slot that
// was due. A frame cut short, whether by an idle byte or by the next download's header, reports
// how far it got: 0x00 0x01 are two of five codes.
INSTANTIATE_TEST_SUITE_P(
    Frames, SignSimBadFrame,
    testing::Values(
        BadFrameCase{"LuminanceTen",
                     {0xCC, 0xA1},
                     "bad frame: slot 1 parameter 0xA1: luminance and speed must be 1 to 9"},
        BadFrameCase{"SpeedZero",
                     {0xCC, 0x10},
                     "bad frame: slot 1 parameter 0x10: luminance and speed must be 1 to 9"},
        BadFrameCase{"LengthOver120", {0xCC, 0x11, 121}, "bad frame: slot 1 length 121 over 120"},
        BadFrameCase{"NotASignCode",
                     {0xCC, 0x11, 2, 0x00, 0x3C},
                     "bad frame: slot 1 code 0x3C is not a sign code"},
        BadFrameCase{"DownloadNotStartingAtSlot1",
                     {0xCD, 0x11, 0},
                     "bad frame: header 0xCD out of order, slot 1 expected"},
        BadFrameCase{"SlotSkipped", Join({kFirstFrame, {0xCE, 0x11, 0}}),
                     "bad frame: header 0xCE out of order, slot 2 expected"},
        BadFrameCase{"CutOffAfterHeaderByIdleByte",
                     {0xCC, kIdle},
                     "bad frame: slot 1 cut off after its header"},
        BadFrameCase{"CutOffAfterParameterByIdleByte",
                     {0xCC, 0x11, kIdle},
                     "bad frame: slot 1 cut off after its parameter"},
        BadFrameCase{"CutOffInCodesByIdleByte",
                     {0xCC, 0x11, 5, 0x00, 0x01, kIdle},
                     "bad frame: slot 1 cut off after 2 of 5 codes"},
        BadFrameCase{"CutOffByTheNextDownload",
                     {0xCC, 0x11, 5, 0x00},
                     "bad frame: slot 1 cut off after 1 of 5 codes"},
        BadFrameCase{"ByteOutsideAFrame", {0x41}, "bad frame: byte 0x41 outside a frame"},
        BadFrameCase{"ByteAfterAFrame", Join({kFirstFrame, {0x07, 0x08}}),
                     "bad frame: byte 0x07 outside a frame"}),
    [](const testing::TestParamInfo<BadFrameCase>& info) { return info.param.name; });

// One line of the byte log.
struct Logged {
    // Time of the entry in microseconds: the whole part times 1,000,000 plus the six-digit
    // fraction.
    long long micros;
    // rx for a byte the simulator received, tx for a byte it sent.
    std::string direction;
    std::uint8_t byte;
};

// Parses lines of the form "N.UUUUUU rx|tx 0xHH". A line that does not match fails the test and is
// skipped, because a failed regex_match leaves parts empty. Example: "3.000250 tx 0x41" becomes
// 3,000,250 µs, tx, 0x41.
std::vector<Logged> ReadLog(const fs::path& path) {
    std::vector<Logged> entries;
    std::ifstream file(path);
    const std::regex format(R"((\d+)\.(\d{6}) (rx|tx) 0x([0-9A-F]{2}))");
    for (std::string text; std::getline(file, text);) {
        std::smatch parts;
        EXPECT_TRUE(std::regex_match(text, parts, format)) << text;
        if (parts.empty()) {
            continue;
        }
        entries.push_back({std::stoll(parts[1]) * 1'000'000 + std::stoll(parts[2]), parts[3],
                           static_cast<std::uint8_t>(std::stoi(parts[4], nullptr, 16))});
    }
    return entries;
}

// With --wire, each echo is held for one byte's time on the line, and bytes that arrive together
// are echoed one byte time apart. Both are checked by the test's clock and by the simulator's own
// log.
TEST_F(SignSimTest, WireEchoesOnlyAfterEachBytesTimeOnTheLine) {
    const fs::path logPath = m_folder / "bytes.log";
    SimProcess sim(LinkPath(), {"--wire", "--log", logPath.string()});
    const Line line(LinkPath());

    // Byte by byte, as the editor sends: every echo arrives, and none before its byte is over.
    const Bytes download = Download(kMessages);
    // Each byte of the download is sent only after the previous echo arrived, as the editor does.
    // This makes every interval a single byte time.
    for (const std::uint8_t byte : download) {
        const auto sent = Clock::now();
        ASSERT_EQ(line.Exchange(byte), Bytes{byte});
        EXPECT_GE(Clock::now() - sent, kWireTime);
    }
    ASSERT_TRUE(sim.WaitForOutput("download complete"));

    // Sent all at once, the bytes queue up on the line: 48 bytes take 48 byte times.
    const Bytes burst(48, kIdle);
    const auto start = Clock::now();
    line.Send(burst);
    EXPECT_EQ(line.Receive(burst.size()), burst);
    // Queued bytes cannot overlap, so the burst as a whole takes at least 48 × 1041 µs = 49,968
    // µs.
    EXPECT_GE(Clock::now() - start, 48 * kWireTime);
    // Stopping first flushes and closes the log before ReadLog reads it.
    EXPECT_EQ(sim.Stop(), 0);

    // The log holds every byte both ways, and by the simulator's own clock each echo left a
    // byte time after its byte came in, the burst's k-th echo k byte times after the burst.
    const std::vector<Logged> log = ReadLog(logPath);
    std::vector<Logged> received;
    std::vector<Logged> sent;
    // Splits the log by direction while keeping order, so the n-th received entry and the n-th
    // sent entry belong to the same byte.
    for (const Logged& entry : log) {
        (entry.direction == "rx" ? received : sent).push_back(entry);
    }
    const Bytes all = Join({download, burst});
    // Every byte must appear exactly once each way, in the order it was sent.
    ASSERT_EQ(received.size(), all.size());
    ASSERT_EQ(sent.size(), all.size());
    for (std::size_t index = 0; index < all.size(); ++index) {
        EXPECT_EQ(received[index].byte, all[index]) << index;
        EXPECT_EQ(sent[index].byte, all[index]) << index;
        // Measured on the simulator's clock: each echo leaves at least one byte time after its
        // byte arrived.
        EXPECT_GE(sent[index].micros - received[index].micros, kWireTime.count()) << index;
    }
    // Burst bytes arrive nearly together. Taking the first one's arrival as the start, the k-th
    // echo (k from 1) may leave no sooner than k byte times later. For example, the 48th echo
    // leaves at least 49,968 µs after.
    const long long burstArrival = received[download.size()].micros;
    for (std::size_t index = download.size(); index < all.size(); ++index) {
        const auto queued = static_cast<long long>(index - download.size() + 1);
        EXPECT_GE(sent[index].micros - burstArrival, queued * kWireTime.count()) << index;
    }
}

// --delay 40 holds every echo at least 40 ms. This is checked on a header byte, a parameter byte
// and an idle byte alike.
TEST_F(SignSimTest, DelayHoldsEveryEchoBack) {
    SimProcess sim(LinkPath(), {"--delay", "40"});
    const Line line(LinkPath());
    for (const std::uint8_t byte : {std::uint8_t{0xCC}, std::uint8_t{0x11}, kIdle}) {
        const auto sent = Clock::now();
        ASSERT_EQ(line.Exchange(byte), Bytes{byte});
        EXPECT_GE(Clock::now() - sent, 40ms);
    }
}

struct FaultCase {
    const char* name;
    // Command-line flags that switch the fault on.
    std::vector<std::string> args;
    // What the sign sends back for one download, and for one idle byte.
    std::function<Bytes(Bytes)> download;
    Bytes idle;
};

class SignSimFault : public SignSimTest, public testing::WithParamInterface<FaultCase> {};

// Two downloads sent whole, with idle bytes around them: the fault hits both downloads at the
// same byte and leaves the idle bytes alone (or, for chatter, only them).
TEST_P(SignSimFault, HitsTheSameByteOfEveryDownload) {
    const FaultCase& param = GetParam();
    SimProcess sim(LinkPath(), param.args);
    const Line line(LinkPath());
    const Bytes download = Download(kMessages);
    // One idle byte before, between and after the two downloads. The fault's position counts
    // within each download, so both answers are equal.
    line.Send(Join({{kIdle}, download, {kIdle}, download, {kIdle}}));

    const Bytes answer = param.download(download);
    const Bytes expected = Join({param.idle, answer, param.idle, answer, param.idle});
    // The two answers may be shorter or longer than the downloads, so the expected total is built
    // from the answers, not from what was sent.
    EXPECT_EQ(line.Receive(expected.size()), expected);
    // Nothing more within 100 ms, so a stopped echo stays stopped for the rest of its download.
    EXPECT_TRUE(line.Receive(1, 100ms).empty()) << "nothing more";
    // The frames are followed all the same.
    ASSERT_TRUE(sim.WaitForCount("download complete", 2));
    // Eight messages: all four of each download are decoded even when echoes stop, come back wrong
    // or gain extra bytes.
    EXPECT_EQ(sim.LinesStartingWith("message ").size(), 8u);
}

Bytes Unchanged(Bytes download) {
    return download;
}

// The echo ends before the number-th byte, counting from 1. Number 1 gives nothing back, and 9
// keeps the first 8 bytes. Number must be at least 1.
Bytes StoppedAt(const std::size_t number, Bytes download) {
    download.resize(number - 1);
    return download;
}

// Flips every bit of the number-th byte, counting from 1, so the parameter 0x11 comes back as
// 0xEE. Number must lie between 1 and the download's size.
Bytes InvertedAt(const std::size_t number, Bytes download) {
    download[number - 1] ^= 0xFF;
    return download;
}

// Inserts 0x55 after the number-th byte. Number 1 makes it the second byte, and the download's
// size appends it at the end.
Bytes SurplusAfter(const std::size_t number, Bytes download) {
    download.insert(download.begin() + static_cast<std::ptrdiff_t>(number), 0x55);
    return download;
}

// 94 bytes for kMessages, so the last-byte cases aim at position 94.
const std::size_t kDownloadSize = Download(kMessages).size();
// Slot 1's frame is 3 + 5 = 8 bytes long, so the 9th byte of the download is slot 2's header.
const std::size_t kSecondHeader = Frame(1, kMessages[0]).size() + 1;

// Both the "--flag N" and the "--flag=N" forms are accepted. A position beyond the download, such
// as 1000, changes nothing. AllAtOnce applies the stop first, then the inversion, then the
// surplus. The 4 bytes kept have byte 2 flipped and 0x55 inserted after byte 3, giving 5 bytes.
// Its --wire only slows the echoes, and its chatter follows each idle byte with 01 02 03.
INSTANTIATE_TEST_SUITE_P(
    Faults, SignSimFault,
    testing::Values(
        FaultCase{"None", {}, Unchanged, {kIdle}},
        FaultCase{"StopEchoAtTheFirstHeader",
                  {"--stop-echo-at", "1"},
                  [](Bytes d) { return StoppedAt(1, d); },
                  {kIdle}},
        FaultCase{"StopEchoAtTheSecondHeader",
                  {"--stop-echo-at", std::to_string(kSecondHeader)},
                  [](Bytes d) { return StoppedAt(kSecondHeader, d); },
                  {kIdle}},
        FaultCase{"StopEchoAtTheLastByte",
                  {"--stop-echo-at", std::to_string(kDownloadSize)},
                  [](Bytes d) { return StoppedAt(kDownloadSize, d); },
                  {kIdle}},
        FaultCase{"StopEchoBeyondTheDownload", {"--stop-echo-at", "1000"}, Unchanged, {kIdle}},
        FaultCase{"WrongEchoAtTheFirstHeader",
                  {"--wrong-echo-at", "1"},
                  [](Bytes d) { return InvertedAt(1, d); },
                  {kIdle}},
        FaultCase{"WrongEchoAtTheParameter",
                  {"--wrong-echo-at=2"},
                  [](Bytes d) { return InvertedAt(2, d); },
                  {kIdle}},
        FaultCase{"WrongEchoAtTheLastByte",
                  {"--wrong-echo-at", std::to_string(kDownloadSize)},
                  [](Bytes d) { return InvertedAt(kDownloadSize, d); },
                  {kIdle}},
        FaultCase{"SurplusAfterTheFirstByte",
                  {"--surplus-at", "1"},
                  [](Bytes d) { return SurplusAfter(1, d); },
                  {kIdle}},
        FaultCase{"SurplusAfterTheLastByte",
                  {"--surplus-at", std::to_string(kDownloadSize)},
                  [](Bytes d) { return SurplusAfter(kDownloadSize, d); },
                  {kIdle}},
        FaultCase{"IdleChatter", {"--idle-chatter"}, Unchanged, {kIdle, 0x01, 0x02, 0x03}},
        FaultCase{"AllAtOnce",
                  {"--wrong-echo-at", "2", "--surplus-at", "3", "--stop-echo-at", "5",
                   "--idle-chatter", "--wire"},
                  [](Bytes d) { return SurplusAfter(3, InvertedAt(2, StoppedAt(5, d))); },
                  {kIdle, 0x01, 0x02, 0x03}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// As the editor meets it: the echo stops, the editor gives up, and after a quiet spell the
// broken download is over and the sign answers again.
TEST_F(SignSimTest, StoppedEchoResumesAfterSilence) {
    // Stopping at byte 3 withholds the echo of slot 1's length byte, which is 5 for "HELLO". Each
    // attempt therefore sees two echoes and then silence.
    SimProcess sim(LinkPath(), {"--stop-echo-at", "3"});
    const Line line(LinkPath());
    const Bytes download = Download(kMessages);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(line.Exchange(download[0]), Bytes{download[0]});
        EXPECT_EQ(line.Exchange(download[1]), Bytes{download[1]});
        EXPECT_TRUE(line.Exchange(download[2], 300ms).empty());
        // The report count must reach the attempt number, so the second attempt meets the same
        // stop at byte 3 again. The fault restarts with every download.
        ASSERT_TRUE(sim.WaitForCount("bad frame: slot 1 cut off after 0 of 5 codes", attempt));
        // Once the broken frame is reported, a byte outside any download is echoed normally again.
        EXPECT_EQ(line.Exchange(0x05), Bytes{0x05}) << "attempt " << attempt;
    }
}

struct BadOptionCase {
    const char* name;
    std::vector<std::string> args;
};

class SignSimBadOption : public SignSimTest, public testing::WithParamInterface<BadOptionCase> {};

// Each bad option must end the run with status 2 and a prefixed message on standard error. Nothing
// may appear on standard output, and no link may be created. --link is passed first so that the
// last check has a path to look at.
TEST_P(SignSimBadOption, ExitsWithTwoAndSaysWhy) {
    std::vector<std::string> args{"--link", LinkPath().string()};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const ledsign::test_support::SimExit result = SimProcess::RunToExit(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.errors.starts_with("ledsign-sim: ")) << result.errors;
    EXPECT_TRUE(result.output.empty()) << result.output;
    EXPECT_FALSE(fs::exists(fs::symlink_status(LinkPath())));
}

// Each value's rules are held by sim_options_test; here, that the program stops before
// making anything.
INSTANTIATE_TEST_SUITE_P(
    Options, SignSimBadOption,
    testing::Values(BadOptionCase{"Unknown", {"--bogus"}}, BadOptionCase{"Stray", {"stray"}},
                    BadOptionCase{"DelayNotANumber", {"--delay", "abc"}},
                    BadOptionCase{"FlagWithValue", {"--wire=yes"}},
                    BadOptionCase{"LinkMissing", {"--link"}},
                    BadOptionCase{"LogUnwritable", {"--log", "/nonexistent-folder/bytes.log"}}),
    [](const testing::TestParamInfo<BadOptionCase>& info) { return info.param.name; });

// --help exits 0 and names each option with its argument word. Only the presence of each option is
// checked, not order or wording.
TEST_F(SignSimTest, HelpDescribesEveryOption) {
    const ledsign::test_support::SimExit result = SimProcess::RunToExit({"--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* option :
         {"--link PATH", "--wire", "--delay MS", "--stop-echo-at N", "--wrong-echo-at N",
          "--surplus-at N", "--idle-chatter", "--log FILE", "--show", "--help"}) {
        EXPECT_NE(result.output.find(option), std::string::npos) << option;
    }
}

// Whatever stands at the link path and is not a simulator's link belongs to someone: an
// operator's link to the real port above all. It survives, and the simulator says why not.
struct ForeignEntryCase {
    // Becomes the test's suffix.
    const char* name;
    // Plants the entry at the link path before the simulator starts.
    std::function<void(const fs::path& link)> make;
    const char* named; // what the message names besides the path
};

class SignSimForeignEntry : public SignSimTest,
                            public testing::WithParamInterface<ForeignEntryCase> {};

// The simulator must exit 1 with a message that starts with the path and names what stands there.
// The entry's type, its target if it is a symlink, and settings.txt's content must all stay as
// they were.
TEST_P(SignSimForeignEntry, IsLeftAloneAndRefused) {
    const ForeignEntryCase& param = GetParam();
    // settings.txt serves both as a link target and as a copy source. Its unchanged content shows
    // that nothing was written through the entry.
    std::ofstream(m_folder / "settings.txt") << "precious";
    param.make(LinkPath());
    const auto before = fs::symlink_status(LinkPath()).type();
    // Only symlinks have a target to compare. Files and folders are checked by type alone.
    const std::string target = fs::is_symlink(LinkPath()) ? fs::read_symlink(LinkPath()) : "";

    const ledsign::test_support::SimExit result =
        SimProcess::RunToExit({"--link", LinkPath().string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.errors.starts_with("ledsign-sim: " + LinkPath().string())) << result.errors;
    EXPECT_NE(result.errors.find(param.named), std::string::npos) << result.errors;
    EXPECT_TRUE(result.output.empty()) << result.output;

    EXPECT_EQ(fs::symlink_status(LinkPath()).type(), before);
    if (!target.empty()) {
        EXPECT_EQ(fs::read_symlink(LinkPath()), target);
    }
    std::ifstream file(m_folder / "settings.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "precious");
}

// The third target starts with /dev/pts/ but leaves that folder through "..", and it must still be
// refused. File copies settings.txt to put a regular file at the link.
INSTANTIATE_TEST_SUITE_P(
    Entries, SignSimForeignEntry,
    testing::Values(
        ForeignEntryCase{"LinkToASerialPort",
                         [](const fs::path& link) { fs::create_symlink("/dev/ttyUSB0", link); },
                         "/dev/ttyUSB0"},
        ForeignEntryCase{"LinkToAFile",
                         [](const fs::path& link) { fs::create_symlink("settings.txt", link); },
                         "settings.txt"},
        ForeignEntryCase{
            "LinkOnlyLookingLikeATerminal",
            [](const fs::path& link) { fs::create_symlink("/dev/pts/../ttyUSB0", link); },
            "/dev/pts/../ttyUSB0"},
        ForeignEntryCase{
            "File",
            [](const fs::path& link) { fs::copy_file(link.parent_path() / "settings.txt", link); },
            "is a file"},
        ForeignEntryCase{"Folder", [](const fs::path& link) { fs::create_directory(link); },
                         "is a folder"}),
    [](const testing::TestParamInfo<ForeignEntryCase>& info) { return info.param.name; });

// Names from outside in what the simulator prints are shown, never obeyed.
TEST_F(SignSimTest, ShowsNamesFromOutsideEscaped) {
    // The link's target holds an escape sequence, a BEL and a right-to-left override. The error
    // message must show them as visible text: \x1B, \x07 and U+202E.
    fs::create_symlink("ttyX\x1b]0;TITLE\a\u202e", LinkPath());
    const ledsign::test_support::SimExit foreign =
        SimProcess::RunToExit({"--link", LinkPath().string()});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_NE(foreign.errors.find("ttyX\\x1B]0;TITLE\\x07U+202E"), std::string::npos)
        << foreign.errors;

    // A bad option value gets the same escaping, with status 2 as for any bad option.
    const ledsign::test_support::SimExit option =
        SimProcess::RunToExit({"--link", LinkPath().string(), "--delay", "\x1b[2J"});
    EXPECT_EQ(option.status, 2);
    EXPECT_NE(option.errors.find("\\x1B[2J"), std::string::npos) << option.errors;
    // Neither message may contain the raw escape, BEL or override characters.
    for (const std::string& text : {foreign.errors, option.errors}) {
        EXPECT_EQ(text.find_first_of("\x1b\a"), std::string::npos) << text;
        EXPECT_EQ(text.find("\u202e"), std::string::npos) << text;
    }
}

// A link to a /dev/pts path, such as a simulator would leave behind, is taken over rather than
// refused.
TEST_F(SignSimTest, ReplacesAStaleLinkToAPseudoTerminal) {
    fs::create_symlink("/dev/pts/999999", LinkPath());
    SimProcess sim(LinkPath());
    EXPECT_EQ(fs::read_symlink(LinkPath()), sim.PtyPath());
}

// The hidden file beside the link that marks it as a running simulator's.
fs::path MarkOf(const fs::path& link) {
    // For folder/COM1 this gives folder/.COM1.ledsign-sim.
    return link.parent_path() / ("." + link.filename().string() + ".ledsign-sim");
}

// A second simulator on the same link exits 1 with a message naming the first one's process. The
// first keeps working, and when stopped it removes both its link and its mark.
TEST_F(SignSimTest, LeavesTheLinkOfARunningSimulatorAlone) {
    SimProcess first(LinkPath());

    const ledsign::test_support::SimExit second =
        SimProcess::RunToExit({"--link", LinkPath().string()});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.errors, "ledsign-sim: " + LinkPath().string() +
                                 " is the link of another simulator, which is running (process " +
                                 std::to_string(first.Pid()) + "); leaving it alone\n");
    EXPECT_TRUE(second.output.empty()) << second.output;

    // The first one runs on, on its own link, and takes it and its mark away at the end.
    EXPECT_EQ(fs::read_symlink(LinkPath()), first.PtyPath());
    // The temporary Line closes at the end of this statement, so the terminal is free again before
    // Stop.
    EXPECT_EQ(Line(LinkPath()).Exchange(0x41), Bytes{0x41});
    EXPECT_EQ(first.Stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(LinkPath())));
    EXPECT_FALSE(fs::exists(fs::symlink_status(MarkOf(LinkPath()))));
}

TEST_F(SignSimTest, TakesOverTheLinkOfAKilledSimulator) {
    SimProcess killed(LinkPath());
    // Stop reports death by a signal as 128 plus the signal number. After SIGKILL no cleanup runs,
    // so the link and the mark remain.
    EXPECT_EQ(killed.Stop(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(fs::is_symlink(LinkPath()));
    ASSERT_TRUE(fs::exists(MarkOf(LinkPath())));

    // Despite the mark, the next simulator must take the link over rather than refuse it as a
    // running simulator's.
    SimProcess next(LinkPath());
    EXPECT_EQ(fs::read_symlink(LinkPath()), next.PtyPath());
    EXPECT_EQ(Line(LinkPath()).Exchange(0x41), Bytes{0x41});
}

// A program killed while it held the simulator's port for exclusive use never cleared the
// terminal's flag; the simulator gives the port back, so the next opener has it.
struct KilledUserCase {
    // Becomes the test's suffix.
    const char* name;
    const char* program; // copied beside the link, so that its com1 is the simulator
    // Arguments that follow the program's own path.
    std::vector<std::string> args;
    std::size_t bytesBeforeKill; // what the simulator has received from it by then
};

class SignSimKilledUser : public SignSimTest, public testing::WithParamInterface<KilledUserCase> {};

// Opens `device` as the unprivileged user "nobody" when the tests run as root (root passes the
// flag), with the terminal made theirs, as if they had started the simulator. Tries until the
// port opens or 5 s have passed; gives "opened" or the last reason.
std::string OpenAsAnotherUser(const fs::path& device) {
    // Only root can give the terminal away. 65534 is the same id the child switches to, and
    // (gid_t)-1 leaves the group unchanged.
    if (::geteuid() == 0 && ::chown(device.c_str(), 65534, static_cast<gid_t>(-1)) != 0) {
        return "cannot hand the terminal over";
    }
    ledsign::link_test::ChildProcess opener(
        [&device](const ledsign::link_test::ChildProcess::Channel& channel) {
            // Drops supplementary groups, then the group, then the user, in that order. Once the
            // user id is dropped, the process can no longer change its groups.
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                channel.Send("cannot become nobody");
                return 1;
            }
            // A link with empty folders and no error callback. It only opens a device path
            // directly and keeps the last failure.
            ledsign::link::SerialLink link({}, {}, nullptr);
            const auto end = Clock::now() + 5s;
            // Retries every 20 ms, because giving the port back may happen some time after this
            // call starts.
            for (;;) {
                link.OpenDevice(device);
                if (link.IsOpen()) {
                    channel.Send("opened");
                    return 0;
                }
                if (Clock::now() > end) {
                    // On timeout, the described last port error is the answer the caller sees
                    // instead of "opened".
                    channel.Send(ledsign::link::DescribePortError(*link.LastPortError()));
                    return 1;
                }
                std::this_thread::sleep_for(20ms);
            }
        });
    // Reads the child's one-line answer, allowing 15 s, which is more than the child's 5 s of
    // retries.
    return opener.ReadLine(15s);
}

// The 129th simulator of one user finds no inotify instance left (here: a user namespace
// that allows none). It says which limit that is and looks at its terminal now and then
// instead: the port of a program that set the exclusive flag and ended without clearing it
// still comes back.
TEST_F(SignSimTest, WithoutInotifyNamesTheLimitAndStillGivesThePortBack) {
    // The probe runs unshare with the same flags. Without user namespaces the test is skipped, not
    // failed.
    if (std::system("/usr/bin/unshare --user --map-root-user true 2>/dev/null") != 0) {
        GTEST_SKIP() << "no user namespace to be had here";
    }
    const fs::path errors = m_folder / "errors";
    // The simulator runs in a new user namespace, where its mapped root lowers the inotify
    // instance limit to 0 before the exec. exec "$0" "$@" runs the arguments that follow the
    // script, and standard error goes to the file read next.
    SimProcess sim(LinkPath(), {},
                   {"/usr/bin/unshare", "--user", "--map-root-user", "/bin/sh", "-c",
                    "echo 0 >/proc/sys/user/max_inotify_instances && exec \"$0\" \"$@\" 2>" +
                        errors.string()});
    std::ifstream in(errors);
    const std::string said{std::istreambuf_iterator<char>(in), {}};
    // rfind from position 0 returning 0 is a starts-with test on the warning text.
    EXPECT_EQ(said.rfind("ledsign-sim: warning: cannot watch " + sim.PtyPath().string() +
                             " for its users: this user has reached the system's limit "
                             "fs.inotify.max_user_instances",
                         0),
              0u)
        << said;
    {
        // Sets the exclusive flag and closes without clearing it. While the flag is set, opens by
        // non-root users fail until someone clears it.
        const int terminal = ::open(sim.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(::ioctl(terminal, TIOCEXCL), 0);
        ::close(terminal);
    }

    // The simulator must notice and clear the flag by looking now and then, within
    // OpenAsAnotherUser's 5 s of retries.
    EXPECT_EQ(OpenAsAnotherUser(sim.PtyPath()), "opened");
}

TEST_P(SignSimKilledUser, GivesThePortBackToTheNextOpener) {
    const KilledUserCase& c = GetParam();
    const fs::path log = m_folder / "sim.log";
    // --wire and --delay 10 slow every echo, so the program is still using the port when it is
    // killed. --log lets the test count the bytes received.
    SimProcess sim(LinkPath(), {"--wire", "--delay", "10", "--log", log.string()});
    const fs::path program = m_folder / fs::path(c.program).filename();
    fs::copy_file(c.program, program);
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), c.args.begin(), c.args.end());
    // argv holds pointers into the strings of words, so words must not change while argv is in
    // use. It ends with the null pointer execv requires.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    pid_t killedPid = 0;
    {
        ledsign::link_test::ChildProcess user(
            [&argv](const ledsign::link_test::ChildProcess::Channel&) {
                // Output goes to /dev/null and Qt runs offscreen, so the program needs no display.
                // 127 is returned only if execv fails.
                const int nothing = ::open("/dev/null", O_RDWR);
                ::dup2(nothing, STDOUT_FILENO);
                ::dup2(nothing, STDERR_FILENO);
                ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
                ::execv(argv[0], argv.data());
                return 127;
            });
        killedPid = user.Pid();
        // Polls the simulator's log until it shows bytesBeforeKill received bytes, for at most 10
        // s. This makes the kill land after the program has opened and written to the port.
        const auto end = Clock::now() + 10s;
        while (ledsign::test_support::ReceivedBytes(ledsign::test_support::ReadSimLog(log)).size() <
                   c.bytesBeforeKill &&
               Clock::now() < end) {
            std::this_thread::sleep_for(10ms);
        }
        // Without this check, a program that never reached the port would let the open below pass
        // without testing anything.
        ASSERT_GE(
            ledsign::test_support::ReceivedBytes(ledsign::test_support::ReadSimLog(log)).size(),
            c.bytesBeforeKill);
        EXPECT_EQ(user.Kill(), 128 + SIGKILL);
    }

    // Opening as another user succeeds only if the simulator has cleared the flag left by the
    // killed program.
    EXPECT_EQ(OpenAsAnotherUser(sim.PtyPath()), "opened");

    // The editor locks its ports in the system's lock folder; its stale lock goes with it.
    const ledsign::link::LockHolder lock =
        ledsign::link::ReadUucpLock(ledsign::link::DefaultLockFolder(), sim.PtyPath());
    // The lock is removed only when it is stale and belongs to the killed process, so any other
    // program's lock stays.
    if (lock.state == ledsign::link::LockHolder::State::Stale && lock.pid == killedPid) {
        fs::remove(lock.file);
    }
}

// 115 codes, under the 120 a slot allows.
const std::string kLongText(115, 'W');

// The sender must have 20 bytes received before the kill, and the editor only 1. The macros give
// each program's path.
INSTANTIATE_TEST_SUITE_P(
    Programs, SignSimKilledUser,
    testing::Values(KilledUserCase{"Sender",
                                   LEDSIGN_SEND_PATH,
                                   {"--test-lock-folder", "/nonexistent", kLongText, kLongText},
                                   20},
                    KilledUserCase{"Editor", LEDSIGN_EDITOR_PATH, {}, 1}),
    [](const testing::TestParamInfo<KilledUserCase>& info) { return info.param.name; });

// Without --show the toolkit is never started: no display and a platform that does not exist
// change nothing.
TEST_F(SignSimTest, NeedsNoDisplayWithoutShow) {
    // Clears the display variables and names a platform that does not exist. The download must
    // still be echoed and decoded.
    const ScopedEnvironment noDisplay("DISPLAY", nullptr);
    const ScopedEnvironment noWayland("WAYLAND_DISPLAY", nullptr);
    const ScopedEnvironment noPlatform("QT_QPA_PLATFORM", "no-such-platform");
    SimProcess sim(LinkPath());
    const Line line(LinkPath());
    const Bytes download = Download(kMessages);
    line.Send(download);
    EXPECT_EQ(line.Receive(download.size()), download);
    ASSERT_TRUE(sim.WaitForOutput("download complete"));
    EXPECT_EQ(sim.LinesStartingWith("message "), kMessageLines);
    EXPECT_EQ(sim.Stop(), 0);
}

// --show with no display and no platform set must exit 1, mention the display, and leave no link
// behind.
TEST_F(SignSimTest, ShowWithoutADisplaySaysSoAndMakesNoLink) {
    const ScopedEnvironment noDisplay("DISPLAY", nullptr);
    const ScopedEnvironment noWayland("WAYLAND_DISPLAY", nullptr);
    const ScopedEnvironment noPlatform("QT_QPA_PLATFORM", nullptr);
    const ledsign::test_support::SimExit result =
        SimProcess::RunToExit({"--link", LinkPath().string(), "--show"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.errors.find("display"), std::string::npos) << result.errors;
    EXPECT_FALSE(fs::exists(fs::symlink_status(LinkPath())));
}

// With its window open the line answers as without it, and a signal still ends the run
// cleanly.
TEST_F(SignSimTest, ShowKeepsTheLineAsItWas) {
    // The offscreen platform lets --show open its window with no display present.
    const ScopedEnvironment offscreen("QT_QPA_PLATFORM", "offscreen");
    SimProcess sim(LinkPath(), {"--show", "--wire"});
    const Line line(LinkPath());
    const Bytes download = Download(kMessages);
    for (const std::uint8_t byte : download) {
        ASSERT_EQ(line.Exchange(byte), Bytes{byte});
    }
    ASSERT_TRUE(sim.WaitForOutput("download complete"));
    EXPECT_EQ(sim.LinesStartingWith("message "), kMessageLines);
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(LinkPath())));
    // No idle bytes were sent, so the final run is reported as 0.
    EXPECT_TRUE(sim.Output().ends_with("download complete\nidle bytes=0\n")) << sim.Output();
}

// The parameter is the signal that Stop sends.
class SignSimSignal : public SignSimTest, public testing::WithParamInterface<int> {};

// Both SIGTERM and SIGINT must end the run with status 0, remove the link and report the pending
// idle run.
TEST_P(SignSimSignal, RemovesTheLinkAndCountsTheIdleBytes) {
    SimProcess sim(LinkPath());
    {
        // The line is closed before the signal is sent, so the signal alone ends the run.
        const Line line(LinkPath());
        line.Send({kIdle, kIdle});
        ASSERT_EQ(line.Receive(2).size(), 2u);
    }
    ASSERT_TRUE(fs::is_symlink(LinkPath()));
    EXPECT_EQ(sim.Stop(GetParam()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(LinkPath())));
    EXPECT_TRUE(sim.Output().ends_with("\nidle bytes=2\n")) << sim.Output();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignSimSignal, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                             // SIGTERM is named Term and any other value Int, which covers the two
                             // values instantiated.
                             return std::string(info.param == SIGTERM ? "Term" : "Int");
                         });

// The editor's own link opens and closes the port again and again, once in the middle of a
// download; the simulator carries on every time.
TEST_F(SignSimTest, KeepsWorkingWhileTheEditorReopensThePort) {
    // --wire makes each echo take a byte's time, as over a real line.
    SimProcess sim(LinkPath(), {"--wire"});
    int reports = 0;
    const TempDir locks;
    // The link is given the folder that holds COM1 and a private lock folder. Its callback counts
    // port errors, which must stay at zero.
    ledsign::link::SerialLink link(m_folder.Path(), locks.Path(),
                                   [&reports](const ledsign::link::PortError&) { ++reports; });
    const Bytes download = Download(kMessages);
    // Waits up to 5 s for any input without failing on its own. A miss shows up in the read that
    // follows.
    const auto waitForInput = [&link] {
        const auto end = Clock::now() + 5s;
        while (link.InputCount() == 0 && Clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
    };
    // The echo buffer starts as the byte's complement, so a read that stores nothing cannot match.
    // The result is true only when exactly one byte came back, equal to the one sent.
    const auto exchange = [&link, &waitForInput](const std::uint8_t byte) {
        link.WriteByte(byte);
        waitForInput();
        auto echo = static_cast<std::uint8_t>(~byte);
        return link.ReadInput(std::span(&echo, 1)) == 1 && echo == byte;
    };

    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        // Each round opens the port afresh. IsOpen shows the open worked again after the previous
        // close.
        link.OpenPort(1);
        ASSERT_TRUE(link.IsOpen()) << "round " << round;
        // As while idling: the echo of the idle byte waits in the queue until the purge.
        link.WriteByte(kIdle);
        waitForInput();
        // Purging the idle byte's echo keeps it from being read as the first download byte's echo.
        link.PurgeInput();
        // Round 2 sends only slot 1's header and parameter, then closes the port. Round 3's idle
        // byte then cuts that frame off, which gives the single bad-frame line expected at the
        // end.
        if (round == 2) {
            ASSERT_TRUE(exchange(download[0]));
            ASSERT_TRUE(exchange(download[1]));
            link.ClosePort();
            continue;
        }
        for (const std::uint8_t byte : download) {
            ASSERT_TRUE(exchange(byte)) << "round " << round;
        }
        link.ClosePort();
    }
    EXPECT_EQ(reports, 0);
    // Only four of the five rounds finish a download, which gives 4 completions and 16 message
    // lines.
    ASSERT_TRUE(sim.WaitForCount("download complete", kRounds - 1));
    EXPECT_EQ(sim.LinesStartingWith("message ").size(), 4u * (kRounds - 1));
    EXPECT_EQ(sim.LinesStartingWith("bad frame:"),
              std::vector<std::string>{"bad frame: slot 1 cut off after its parameter"});
    EXPECT_EQ(sim.Stop(), 0);
}

} // namespace
