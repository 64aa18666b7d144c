#include "link/network_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <numeric>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/downloader.h"
#include "download/downloader_fakes.h"
#include "download/sleeping_observer.h"
#include "link/serial_link.h"
#include "link/telnet.h"
#include "numeric_hosts_only.h"
#include "support/scripted_server.h"
#include "support/ser2net_process.h"
#include "support/sim_log.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace ledsign::link {
namespace {

using namespace std::chrono_literals;
using test_support::ScriptedServer;
using test_support::Ser2netProcess;
using test_support::TempDir;
using Bytes = std::vector<std::uint8_t>;
using Reason = PortError::Reason;

// Waits until `count` bytes are waiting on `link`, as a reader of the link would.
std::uint32_t AwaitCount(Link& link, const std::uint32_t count) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (link.InputCount() < count && std::chrono::steady_clock::now() < end) {
        link.AwaitInput(50ms);
    }
    return link.InputCount();
}

// The sign simulator behind a real ser2net; the link is opened by URL, as the sender's
// `-p URL` will, or through a COM1 file beside the executable, as the editor's port chooser.
class NetworkLinkTest : public testing::Test {
protected:
    void StartSign(const Ser2netProcess::Options& options = {}) {
        m_sim.emplace(m_folder / "sign", std::vector<std::string>{"--log", m_log.string()});
        m_ser2net.emplace(m_sim->PtyPath(), options);
    }

    link_test::NumericHostsOnly m_noLookups;
    TempDir m_folder;
    TempDir m_locks;
    std::filesystem::path m_log = m_folder / "sim.log";
    std::optional<test_support::SimProcess> m_sim;
    std::optional<Ser2netProcess> m_ser2net;
    std::vector<std::string> m_errors;
    SerialLink m_link{m_folder.Path(), m_locks.Path(), [this](const PortError& error) {
                          m_errors.push_back(DescribePortError(error));
                      }};
};

struct EchoCase {
    const char* name;
    bool telnet;
    const char* address;
};

void PrintTo(const EchoCase& c, std::ostream* out) {
    *out << c.name;
}

class NetworkLinkEcho : public NetworkLinkTest, public testing::WithParamInterface<EchoCase> {
protected:
    void SetUp() override {
        StartSign({.address = GetParam().address});
        m_link.OpenUrl(GetParam().telnet ? m_ser2net->TelnetUrl() : m_ser2net->RawUrl());
        ASSERT_TRUE(m_link.IsOpen()) << testing::PrintToString(m_errors);
    }
};

// 0xFF is the Telnet escape: over RFC 2217 it goes out doubled and comes back single.
TEST_P(NetworkLinkEcho, EveryByteValueComesBackUnchanged) {
    Bytes sent(256);
    std::iota(sent.begin(), sent.end(), 0);
    Bytes echoed;
    for (const std::uint8_t byte : sent) {
        m_link.WriteByte(byte);
        ASSERT_EQ(AwaitCount(m_link, 1), 1u) << "no echo of " << int{byte};
        std::uint8_t echo = 0;
        ASSERT_EQ(m_link.ReadInput(std::span(&echo, 1)), 1u);
        echoed.push_back(echo);
    }
    EXPECT_EQ(echoed, sent);
    // The simulator got each byte once, as it was written: nothing of Telnet reached the line.
    EXPECT_EQ(test_support::ReceivedBytes(test_support::ReadSimLog(m_log)), sent);
}

TEST_P(NetworkLinkEcho, CountsReadsAndPurgesWaitingInput) {
    for (const std::uint8_t byte : {0x01, 0xFF, 0x03}) {
        m_link.WriteByte(byte);
    }
    ASSERT_EQ(AwaitCount(m_link, 3), 3u);
    Bytes first(2);
    EXPECT_EQ(m_link.ReadInput(first), 2u);
    EXPECT_EQ(first, (Bytes{0x01, 0xFF}));
    EXPECT_EQ(m_link.InputCount(), 1u);

    m_link.PurgeInput();
    EXPECT_EQ(m_link.InputCount(), 0u);
    m_link.WriteByte(0x42);
    ASSERT_EQ(AwaitCount(m_link, 1), 1u);
    Bytes rest(4);
    EXPECT_EQ(m_link.ReadInput(rest), 1u);
    EXPECT_EQ(rest[0], 0x42);
    EXPECT_EQ(test_support::ReceivedBytes(test_support::ReadSimLog(m_log)),
              (Bytes{0x01, 0xFF, 0x03, 0x42}));
}

INSTANTIATE_TEST_SUITE_P(Ports, NetworkLinkEcho,
                         testing::Values(EchoCase{"Raw", false, "127.0.0.1"},
                                         EchoCase{"Rfc2217", true, "127.0.0.1"},
                                         EchoCase{"RawOverIpv6", false, "::1"},
                                         EchoCase{"Rfc2217OverIpv6", true, "::1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The line settings of the serial device behind ser2net, read on its side.
termios DeviceSettings(const std::filesystem::path& device) {
    termios settings{};
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << device;
    EXPECT_EQ(::tcgetattr(fd, &settings), 0);
    ::close(fd);
    return settings;
}

// ser2net starts its device at 19200 baud with 2 stop bits and hardware flow control: a raw
// connection leaves that alone, RFC 2217 sets the sign's line. (A pseudo-terminal keeps no
// parity and no data size other than 8 bits, so those are not looked at here.)
TEST_F(NetworkLinkTest, Rfc2217SetsTheServersPortToTheSignsLine) {
    StartSign({.lineSettings = "19200n82,rtscts"});
    m_link.OpenUrl(m_ser2net->RawUrl());
    ASSERT_TRUE(m_link.IsOpen());
    // ser2net opens its device once a connection has come: after an echo it is open.
    m_link.WriteByte(0x00);
    ASSERT_EQ(AwaitCount(m_link, 1), 1u);
    const termios before = DeviceSettings(m_sim->PtyPath());
    EXPECT_EQ(cfgetospeed(&before), B19200);
    EXPECT_EQ(before.c_cflag & (CSTOPB | CRTSCTS), CSTOPB | CRTSCTS);
    m_link.ClosePort();

    // ser2net lets go of the device a moment after the connection has gone; until then it
    // closes a connection that wants the device through its other port.
    const auto end = std::chrono::steady_clock::now() + 5s;
    do {
        m_errors.clear();
        m_link.OpenUrl(m_ser2net->TelnetUrl());
    } while (!m_link.IsOpen() && std::chrono::steady_clock::now() < end);
    ASSERT_TRUE(m_link.IsOpen()) << testing::PrintToString(m_errors);
    const termios after = DeviceSettings(m_sim->PtyPath());
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_EQ(cfgetispeed(&after), B9600);
    EXPECT_EQ(after.c_cflag & CSIZE, CS8);
    EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
}

using namespace telnet;

struct RefusalCase {
    const char* name;
    Bytes script;
    bool hangUp;
    Reason reason;
    std::string reasonText;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class Rfc2217Refusal : public testing::TestWithParam<RefusalCase> {};

PortUrl Rfc2217Url(const ScriptedServer& server) {
    return {PortUrl::Protocol::Rfc2217, "127.0.0.1", server.Port()};
}

TEST_P(Rfc2217Refusal, IsAPortErrorWithItsReason) {
    const RefusalCase& c = GetParam();
    const ScriptedServer server({.opening = c.script, .hangUp = c.hangUp});
    PortError error;
    error.device = "rfc2217://127.0.0.1:1";

    EXPECT_EQ(NetworkLink::Open(Rfc2217Url(server), error, 500ms), nullptr);

    EXPECT_EQ(error.reason, c.reason);
    EXPECT_EQ(DescribePortError(error), "rfc2217://127.0.0.1:1: " + c.reasonText);
}

// The server agrees to everything but the one thing each case changes.
Bytes Agreeing(const Bytes& answers) {
    Bytes script;
    AppendNegotiation(kDo, kComPortOption, script);
    AppendNegotiation(kWill, kBinary, script);
    AppendNegotiation(kDo, kBinary, script);
    script.insert(script.end(), answers.begin(), answers.end());
    return script;
}

Bytes Answer(std::initializer_list<std::uint8_t> payload) {
    Bytes out;
    AppendSubnegotiation(kComPortOption, Bytes(payload), out);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Rfc2217Refusal,
    testing::Values(RefusalCase{"NoBinary",
                                {kIac, kDont, kBinary},
                                false,
                                Reason::SettingsRefused,
                                "settings refused (the server refused binary transmission)"},
                    RefusalCase{"NoBinaryFromTheServer",
                                {kIac, kWont, kBinary},
                                false,
                                Reason::SettingsRefused,
                                "settings refused (the server refused binary transmission)"},
                    RefusalCase{"PlainTelnetServer",
                                {kIac, kWill, 1, kIac, kWill, kSuppressGoAhead, kIac, kDo, kBinary,
                                 kIac, kWill, kBinary, kIac, kDont, kComPortOption},
                                false,
                                Reason::SettingsRefused,
                                "settings refused (the server refused COM port control)"},
                    RefusalCase{"OtherBaudRate", Agreeing(Answer({101, 0, 0, 0x4B, 0x00})), false,
                                Reason::SettingsRefused,
                                "settings refused (the server set 19200 baud)"},
                    RefusalCase{"DtrStaysOn", Agreeing(Answer({105, 8})), false,
                                Reason::SettingsRefused,
                                "settings refused (the server keeps DTR on)"},
                    RefusalCase{"Silent", {}, false, Reason::NoAnswer, "no answer within 1 s"},
                    // Agrees to the options but never answers the settings.
                    RefusalCase{"SettingsUnanswered", Agreeing({}), false, Reason::NoAnswer,
                                "no answer within 1 s"},
                    RefusalCase{"HangsUp", Agreeing({}), true, Reason::ConnectionClosed,
                                "connection closed by the server"}),
    [](const auto& info) { return std::string(info.param.name); });

// `command` many times over: what a server that never stops talking sends at each go.
Bytes Repeated(const Bytes& command) {
    Bytes stream;
    for (int n = 0; n < 1000; ++n) {
        stream.insert(stream.end(), command.begin(), command.end());
    }
    return stream;
}

const Bytes kNop = {kIac, 241};
const Bytes kDoEcho = {kIac, kDo, 1};

// Every setting answered as the sign needs it.
Bytes AgreeingToAll() {
    Bytes answers;
    for (const Bytes& answer : {Answer({101, 0, 0, 0x25, 0x80}), Answer({102, 8}), Answer({103, 1}),
                                Answer({104, 1}), Answer({105, 1})}) {
        answers.insert(answers.end(), answer.begin(), answer.end());
    }
    return Agreeing(answers);
}

struct TalkerCase {
    const char* name;
    ScriptedServer::Script script;
    std::chrono::milliseconds answerTime;
    Reason reason;
    std::string reasonText;
};

void PrintTo(const TalkerCase& c, std::ostream* out) {
    *out << c.name;
}

class Rfc2217Talker : public testing::TestWithParam<TalkerCase> {};

// A server that never stops sending holds the connect no longer than its limit, and one that
// asks for answers it never reads is refused before they fill the memory.
TEST_P(Rfc2217Talker, IsAPortErrorWithItsReason) {
    const TalkerCase& c = GetParam();
    const ScriptedServer server(c.script);
    PortError error;
    error.device = "rfc2217://127.0.0.1:1";

    EXPECT_EQ(NetworkLink::Open(Rfc2217Url(server), error, c.answerTime), nullptr);

    EXPECT_EQ(error.reason, c.reason);
    EXPECT_EQ(DescribePortError(error), "rfc2217://127.0.0.1:1: " + c.reasonText);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Rfc2217Talker,
    testing::Values(
        TalkerCase{"NopsForEver",
                   {.stream = Repeated(kNop)},
                   500ms,
                   Reason::NoAnswer,
                   "no answer within 1 s"},
        TalkerCase{"RequestsForEver",
                   {.stream = Repeated(kDoEcho)},
                   500ms,
                   Reason::NoAnswer,
                   "no answer within 1 s"},
        TalkerCase{"DataForEver",
                   {.stream = Bytes(3000, 'A')},
                   500ms,
                   Reason::NoAnswer,
                   "no answer within 1 s"},
        // However long the connect may take, the answers that cannot go out stay bounded.
        TalkerCase{"RequestsForEverAnswersNeverRead",
                   {.stream = Repeated(kDoEcho), .reads = false},
                   60s,
                   Reason::ProtocolError,
                   "protocol error (the server does not read the answers to its Telnet "
                   "commands)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SilentTalkerCase {
    const char* name;
    download::EchoPace pace;
};

void PrintTo(const SilentTalkerCase& c, std::ostream* out) {
    *out << c.name;
}

class Rfc2217SilentTalker : public testing::TestWithParam<SilentTalkerCase> {};

// Once the line is set up, Telnet commands that never stop coming are no echo: the download
// gives up by the stall rule, as for a sign that stopped answering.
TEST_P(Rfc2217SilentTalker, DownloadStopsByTheStallRule) {
    const ScriptedServer server({.opening = AgreeingToAll(), .stream = Repeated(kNop)});
    PortError error;
    const std::unique_ptr<NetworkLink> link = NetworkLink::Open(Rfc2217Url(server), error);
    ASSERT_NE(link, nullptr) << DescribePortError(error);
    std::vector<std::string> events;
    download_test::FakePause pause(events);
    download::Downloader downloader(*link, GetParam().pace, pause);

    const download::DownloadOutcome outcome = downloader.Download(
        download_test::FramesOf({signtext::MessageSlot{"HI", 1, 1}, {}, {}, {}}));

    EXPECT_EQ(outcome.kind, download::DownloadOutcome::Kind::NoResponse);
    EXPECT_EQ(outcome.frame, 1);
    EXPECT_EQ(outcome.position, 1);
    if (GetParam().pace == download::EchoPace::Steady) {
        EXPECT_EQ(pause.sleeps, download::kMaxStallSleeps);
    }
    // The server was still talking when the download gave up.
    EXPECT_FALSE(link->LineFailure());
}

INSTANTIATE_TEST_SUITE_P(Paces, Rfc2217SilentTalker,
                         testing::Values(SilentTalkerCase{"Steady", download::EchoPace::Steady},
                                         SilentTalkerCase{"Fast", download::EchoPace::Fast}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes that have come on `socket` and wait there, not yet taken.
std::size_t Waiting(const int socket) {
    int count = 0;
    EXPECT_EQ(::ioctl(socket, FIONREAD, &count), 0);
    return static_cast<std::size_t>(count);
}

// Waits until at least `count` bytes wait on `socket`; false when they did not come in 10 s.
// Readability cannot say it (the kernel caps a socket's low mark at half its buffer), so the
// count is looked at every millisecond.
bool AwaitWaiting(const int socket, const std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Waiting(socket) < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        ::poll(nullptr, 0, 1);
    }
    return true;
}

// Telnet commands add nothing to the input, so input filling up never ends a look at a
// server that sends nothing else: each look takes a bounded amount of what has come, and
// leaves the rest for the next, so the callers' deadlines can hold.
TEST(NetworkLinkLook, TakesWhatHasComeABoundedAmountAtATime) {
    constexpr std::uint8_t kCue = 'U'; // no byte of the client's requests and settings
    Bytes nops;
    for (int n = 0; n < 32; ++n) {
        const Bytes some = Repeated(kNop);
        nops.insert(nops.end(), some.begin(), some.end());
    }
    const ScriptedServer server({.opening = AgreeingToAll(), .cue = kCue, .answer = nops});
    PortError error;
    const std::unique_ptr<NetworkLink> link = NetworkLink::Open(Rfc2217Url(server), error);
    ASSERT_NE(link, nullptr) << DescribePortError(error);
    const int socket = link->WatchForInput().descriptor;
    link->WriteByte(kCue);
    ASSERT_TRUE(AwaitWaiting(socket, nops.size()));

    EXPECT_EQ(link->InputCount(), 0u);

    const std::size_t left = Waiting(socket);
    EXPECT_GT(left, 0u);
    EXPECT_LT(left, nops.size());
    // The next looks take the rest.
    for (std::size_t looks = 0; looks < nops.size() && Waiting(socket) > 0; ++looks) {
        EXPECT_EQ(link->InputCount(), 0u);
    }
    EXPECT_EQ(Waiting(socket), 0u);
    EXPECT_FALSE(link->LineFailure());
}

// A server whose queue of connections is full never completes the handshake.
TEST(NetworkLinkConnect, ThatTakesTooLongIsNoAnswer) {
    const test_support::SilentListener listener(0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.Port());
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    PortError error;

    const auto link =
        NetworkLink::Open({PortUrl::Protocol::RawTcp, "127.0.0.1", listener.Port()}, error, 500ms);

    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(error.reason, Reason::NoAnswer);
    EXPECT_EQ(error.seconds, 1);
    for (const int fd : fillers) {
        ::close(fd);
    }
}

// While it lives, every host lookup waits until it ends (a name server that never answers),
// and says when one has begun.
class HangingResolver final {
public:
    HangingResolver() {
        {
            const std::lock_guard lock(s_mutex);
            s_asked = false;
            s_released = false;
        }
        s_system = ReplaceResolver(&Resolve);
    }
    ~HangingResolver() {
        {
            const std::lock_guard lock(s_mutex);
            s_released = true;
        }
        s_changed.notify_all();
        ReplaceResolver(s_system);
    }
    HangingResolver(const HangingResolver&) = delete;
    HangingResolver& operator=(const HangingResolver&) = delete;

    bool AwaitLookup(const std::chrono::seconds hangGuard) {
        std::unique_lock lock(s_mutex);
        return s_changed.wait_for(lock, hangGuard, [] { return s_asked; });
    }

private:
    static HostLookup Resolve(const std::string&, std::uint16_t) {
        std::unique_lock lock(s_mutex);
        s_asked = true;
        s_changed.notify_all();
        s_changed.wait(lock, [] { return s_released; });
        return {.status = EAI_AGAIN, .addresses = {}};
    }

    static inline Resolver s_system = nullptr;
    static inline std::mutex s_mutex;
    static inline std::condition_variable s_changed;
    static inline bool s_asked = false;
    static inline bool s_released = false;
};

// How many sockets of this machine wait for the answer to their connection request to
// 127.0.0.1:`port` (SYN_SENT, 02, in /proc/net/tcp).
int ConnectingTo(const std::uint16_t port) {
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        count += remote == wanted && state == "02" ? 1 : 0;
    }
    return count;
}

struct StopCase {
    const char* name;
    PortError::Stage stage;
    bool stoppedBefore; // the stop was asked for before opening began
    const char* reason;
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class NetworkLinkStop : public testing::TestWithParam<StopCase> {};

// A stop ends the opening at once wherever it is, and the reason says where: each step is
// made to hang (a name server that never answers, a server whose queue of connections is
// full, an RFC 2217 server that takes the connection and never answers), the stop comes once
// the opening is seen to wait there, and the connect limit is far beyond any test's time.
TEST_P(NetworkLinkStop, EndsTheOpeningWhereItWaits) {
    const StopCase& c = GetParam();
    std::optional<HangingResolver> resolver;
    std::optional<test_support::SilentListener> full;
    std::optional<test_support::MuteServer> mute;
    std::vector<int> fillers;
    PortUrl url{PortUrl::Protocol::Rfc2217, "127.0.0.1", 0};
    switch (c.stage) {
    case PortError::Stage::LookingUpHost:
        resolver.emplace();
        url.host = "sign-hall";
        url.port = 2001;
        break;
    case PortError::Stage::Connecting: {
        full.emplace(0);
        url.port = full->Port();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(full->Port());
        for (int i = 0; i < 2; ++i) {
            fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        break;
    }
    case PortError::Stage::AgreeingSettings:
        mute.emplace();
        url.port = mute->Port();
        break;
    }
    OneShotEvent stop;
    if (c.stoppedBefore) {
        stop.Set();
    }
    PortError error;
    std::unique_ptr<NetworkLink> link;
    std::thread opening([&] { link = NetworkLink::Open(url, error, 120s, &stop); });
    if (!c.stoppedBefore) {
        bool waiting = false;
        switch (c.stage) {
        case PortError::Stage::LookingUpHost:
            waiting = resolver->AwaitLookup(60s);
            break;
        case PortError::Stage::Connecting:
            for (const auto end = std::chrono::steady_clock::now() + 60s;
                 !waiting && std::chrono::steady_clock::now() < end;
                 std::this_thread::sleep_for(10ms)) {
                waiting = ConnectingTo(url.port) > 0; // polled: the kernel tells nobody
            }
            break;
        case PortError::Stage::AgreeingSettings:
            waiting = mute->AwaitConnections(1, 60s);
            break;
        }
        EXPECT_TRUE(waiting);
        stop.Set();
    }
    opening.join();

    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(error.reason, Reason::Stopped);
    EXPECT_EQ(error.stage, c.stage);
    EXPECT_EQ(DescribePortErrorReason(error), c.reason);
    error.detail = "SIGINT";
    EXPECT_EQ(DescribePortErrorReason(error),
              std::string(c.reason).replace(0, 7, "stopped by SIGINT"));
    for (const int fd : fillers) {
        ::close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, NetworkLinkStop,
    testing::Values(StopCase{"LookingUpTheHost", PortError::Stage::LookingUpHost, false,
                             "stopped while looking up the host"},
                    StopCase{"Connecting", PortError::Stage::Connecting, false,
                             "stopped while connecting"},
                    StopCase{"AgreeingTheSettings", PortError::Stage::AgreeingSettings, false,
                             "stopped while agreeing the settings"},
                    StopCase{"BeforeItBegan", PortError::Stage::LookingUpHost, true,
                             "stopped while looking up the host"}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

struct PortFileCase {
    const char* name;
    std::string text; // what COM1 holds; FREE stands for a port nobody listens on
    std::string line; // after "com1 (FOLDER/COM1 -> "
};

void PrintTo(const PortFileCase& c, std::ostream* out) {
    *out << c.name;
}

class NetworkPortFile : public NetworkLinkTest, public testing::WithParamInterface<PortFileCase> {};

// The editor's port chooser: com1 leads to the network port named in the COM1 file, and a
// port that cannot be had gets the one reason line, naming the file and the URL.
TEST_P(NetworkPortFile, ThatCannotBeHadIsReportedWithTheUrlAndTheReason) {
    std::string text = GetParam().text;
    std::string line = GetParam().line;
    const test_support::ClosedTcpPort closed;
    const std::string port = std::to_string(closed.Port());
    for (std::string* s : {&text, &line}) {
        if (const auto at = s->find("FREE"); at != std::string::npos) {
            s->replace(at, 4, port);
        }
    }
    std::ofstream(m_folder / "COM1") << text;

    m_link.OpenPort(1);

    EXPECT_FALSE(m_link.IsOpen());
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], "com1 (" + (m_folder / "COM1").string() + " -> " + line);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NetworkPortFile,
    testing::Values(
        PortFileCase{"Refused", "socket://127.0.0.1:FREE\n",
                     "socket://127.0.0.1:FREE): connection refused"},
        PortFileCase{"RefusedRfc2217WithBlanksAndCrLf", "  RFC2217://127.0.0.1:FREE \r\n",
                     "rfc2217://127.0.0.1:FREE): connection refused"},
        PortFileCase{"HostNotFound", "rfc2217://no-such-host.invalid:2000\n",
                     "rfc2217://no-such-host.invalid:2000): host not found"},
        PortFileCase{"NoPortNumber", "socket://signs.example\n",
                     "socket://signs.example): not a network port: the port number is missing "
                     "(socket://HOST:PORT or rfc2217://HOST:PORT)"},
        PortFileCase{"UnknownKind", "telnet://signs.example:23\x1b[2J\n",
                     "telnet://signs.example:23\\x1B[2J): not a network port: unknown kind of "
                     "port \"telnet\" (socket://HOST:PORT or rfc2217://HOST:PORT)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkLinkTest, ComPortFileLeadsToTheNetworkPort) {
    StartSign();
    std::ofstream(m_folder / "COM1") << m_ser2net->TelnetUrl() << "\n";

    m_link.OpenPort(1);

    ASSERT_TRUE(m_link.IsOpen()) << testing::PrintToString(m_errors);
    m_link.WriteByte(0xCC);
    ASSERT_EQ(AwaitCount(m_link, 1), 1u);
    EXPECT_FALSE(m_link.LineError());
    // Another port of the chooser leads elsewhere again, and the connection goes.
    m_link.OpenPort(2);
    EXPECT_FALSE(m_link.IsOpen());
}

TEST_F(NetworkLinkTest, UrlNamedDirectlyIsItsOwnNameInTheReason) {
    const test_support::ClosedTcpPort closed;
    const std::string url = closed.Url();

    m_link.OpenUrl(url);

    EXPECT_FALSE(m_link.IsOpen());
    EXPECT_EQ(m_errors, std::vector<std::string>{url + ": connection refused"});
    ASSERT_TRUE(m_link.LastPortError());
    EXPECT_EQ(m_link.LastPortError()->port, 0);
}

} // namespace
} // namespace ledsign::link