// The network link with Winsock, against a real ser2net on the Linux side: the test runs under
// wine, started by tests/wine/with_ser2net.cpp, which names in the environment the two ports of
// ser2net (LEDSIGN_SOCKET_URL, LEDSIGN_RFC2217_URL), a port nobody listens on
// (LEDSIGN_CLOSED_URL) and the byte log of the simulator behind ser2net (LEDSIGN_SIM_LOG).

#include "link/serial_link.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "download/downloader.h"
#include "download/downloader_frames.h"
#include "download/sleeping_observer.h"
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
