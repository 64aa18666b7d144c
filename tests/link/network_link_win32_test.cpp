// The network link with Winsock, against a real ser2net on the Linux side: the test runs under
// wine, started by tests/wine/with_ser2net.cpp, which names in the environment the two ports of
// ser2net (LEDSIGN_SOCKET_URL, LEDSIGN_RFC2217_URL), a port nobody listens on
// (LEDSIGN_CLOSED_URL) and the byte log of the simulator behind ser2net (LEDSIGN_SIM_LOG).

#include "link/serial_link.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "download/downloader.h"
#include "download/downloader_frames.h"
#include "download/sleeping_observer.h"
#include "link/network_link.h"
#include "link/numeric_hosts_only.h"
#include "link/recorded_errors_fixture.h"
#include "support/sim_log.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

std::string Environment(const char* name) {
    const char* const value = std::getenv(name);
    return value != nullptr ? value : "";
}

Bytes ReceivedBySim() {
    return ledsign::test_support::ReceivedBytes(
        ledsign::test_support::ReadSimLog(Environment("LEDSIGN_SIM_LOG")));
}

class NetworkLinkWin32
    : public ledsign::link_test::RecordedErrorsFixture<testing::TestWithParam<const char*>> {
protected:
    void SetUp() override {
        if (Environment("LEDSIGN_SOCKET_URL").empty()) {
            GTEST_SKIP() << "run by with-ser2net, which names the ports of ser2net";
        }
        m_link.OpenUrl(Environment(GetParam()));
        ASSERT_TRUE(m_link.IsOpen()) << Reported();
    }
};

// 0xFF is the Telnet escape: over RFC 2217 it goes out doubled and comes back single.
TEST_P(NetworkLinkWin32, EveryByteValueComesBackUnchanged) {
    Bytes sent(256);
    std::iota(sent.begin(), sent.end(), 0);
    Bytes echoed;
    for (const std::uint8_t byte : sent) {
        m_link.WriteByte(byte);
        for (int wait = 0; wait < 100 && m_link.InputCount() == 0; ++wait) {
            m_link.AwaitInput(50ms);
        }
        std::uint8_t echo = 0;
        ASSERT_EQ(m_link.ReadInput(std::span(&echo, 1)), 1u) << "no echo of " << int{byte};
        echoed.push_back(echo);
    }
    EXPECT_EQ(echoed, sent);
    EXPECT_EQ(ReceivedBySim(), sent);
}

TEST_P(NetworkLinkWin32, FourFramesArriveByteForByteAtTheFastPace) {
    const std::array<ledsign::signtext::MessageSlot, 4> slots{
        ledsign::signtext::MessageSlot{"HELLO WORLD", 2, 7},
        ledsign::signtext::MessageSlot{"", 1, 1}, ledsign::signtext::MessageSlot{"SIGN 42", 4, 3},
        ledsign::signtext::MessageSlot{"Z", 9, 9}};
    ledsign::download::Downloader downloader(m_link, ledsign::download::EchoPace::Fast);

    EXPECT_TRUE(downloader.Download(ledsign::download_test::FramesOf(slots)).ok());
    EXPECT_EQ(ReceivedBySim(), ledsign::download_test::LineOf(slots));
}

INSTANTIATE_TEST_SUITE_P(Ports, NetworkLinkWin32,
                         testing::Values("LEDSIGN_SOCKET_URL", "LEDSIGN_RFC2217_URL"),
                         [](const auto& info) {
                             return std::string(info.param) == "LEDSIGN_SOCKET_URL" ? "Raw"
                                                                                    : "Rfc2217";
                         });

struct RefusedCase {
    const char* name;
    std::string url; // empty: the port nobody listens on
    std::string reason;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class NetworkPortRefusedWin32
    : public ledsign::link_test::RecordedErrorsFixture<testing::TestWithParam<RefusedCase>> {};

TEST_P(NetworkPortRefusedWin32, GivesTheReason) {
    const std::string url =
        GetParam().url.empty() ? Environment("LEDSIGN_CLOSED_URL") : GetParam().url;
    if (url.empty()) {
        GTEST_SKIP() << "run by with-ser2net, which names a port nobody listens on";
    }
    const ledsign::link_test::NumericHostsOnly noLookups;

    m_link.OpenUrl(url);

    EXPECT_FALSE(m_link.IsOpen());
    EXPECT_EQ(Reported(), url + ": " + GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Ports, NetworkPortRefusedWin32,
    testing::Values(RefusedCase{"NothingListens", "", "connection refused"},
                    RefusedCase{"HostNotFound", "rfc2217://no-such-host.invalid:2000",
                                "host not found"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

} // namespace

namespace {

// A stop while the Telnet agreement waits on a server that takes the connection and never
// answers ends the opening at once: the socket's wait watches the stop's event beside it.
// The connect limit is far beyond any test's time.
TEST(NetworkLinkStopWin32, EndsTheAgreementWhereItWaits) {
    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    ledsign::link::OneShotEvent stop;
    ledsign::link::PortError error;
    std::unique_ptr<ledsign::link::NetworkLink> link;
    std::thread opening([&] {
        link = ledsign::link::NetworkLink::Open(
            {ledsign::link::PortUrl::Protocol::Rfc2217, "127.0.0.1", ntohs(address.sin_port)},
            error, 120s, &stop);
    });
    fd_set incoming;
    FD_ZERO(&incoming);
    FD_SET(listener, &incoming);
    timeval hangGuard{60, 0};
    EXPECT_EQ(::select(0, &incoming, nullptr, nullptr, &hangGuard), 1);
    const SOCKET connection = ::accept(listener, nullptr, nullptr);
    stop.Set();
    opening.join();

    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(error.reason, ledsign::link::PortError::Reason::Stopped);
    EXPECT_EQ(error.stage, ledsign::link::PortError::Stage::AgreeingSettings);
    ::closesocket(connection);
    ::closesocket(listener);
}

} // namespace
