// The service's lines as they come and go, over real HTTP on 127.0.0.1: a sign whose line goes
// away (its simulator killed, its pseudo-terminal removed) is let go, reported and had again
// once it is back; the sign's echoes tell whether it answers; the port says what it led to.

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <optional>
#include <stop_token>
#include <thread>

#include "serve/sign_board.h"
#include "serve_fixture.h"
#include "support/file_bytes.h"
#include "support/pty_pair.h"

namespace ledsign::serve_test {
namespace {

using namespace std::chrono_literals;
using test_support::PtyPair;

constexpr const char* kRetry = "200"; // ms between tries of a port that cannot be had

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

bool EchoIs(const json& sign, const char* state) {
    return sign["echo_state"] == state;
}

// Stands in for a sign on the master side of a pseudo-terminal: every byte goes back as it came.
class Echoer final {
public:
    explicit Echoer(const int master)
        : m_thread([master](const std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const std::vector<std::uint8_t> got = test_support::ReadFor(master, 64, 20ms);
                  if (!got.empty()) {
                      test_support::WriteAll(master, got);
                  }
              }
          }) {}

private:
    std::jthread m_thread;
};

// Reads the event stream of a service from its start, as a page would.
class EventReader final {
public:
    explicit EventReader(const std::string& address) : m_connection(address) {
        EXPECT_TRUE(
            m_connection.Send("GET /api/v1/events HTTP/1.1\r\nHost: " + address + "\r\n\r\n"));
    }
    // Waits until the stream holds `part`; false once it ended without it.
    bool WaitFor(const std::string& part) {
        while (m_text.find(part) == std::string::npos) {
            const std::string more = m_connection.ReadSome();
            if (more.empty()) {
                return false;
            }
            m_text += more;
        }
        return true;
    }

private:
    test_support::HttpConnection m_connection;
    std::string m_text;
};

class ServeLineTest : public ServeFixture, public testing::Test {};

// The simulator is ended (its terminal and its link go, as a USB adapter pulled out takes its
// device) and started again at the same link: the port is let go with its reason, a job
// meanwhile ends port_error at once, and the port is had again by itself once the sign is back;
// each reason is logged once. (A link left to a terminal that has gone would lead to whichever
// program's terminal gets its number next.)
TEST_F(ServeLineTest, ASignKilledAndStartedAgainAtItsLinkIsHadAgain) {
    test_support::SimProcess& first = StartSign("hall");
    const std::string link = first.LinkPath().string();
    const std::string pty = first.PtyPath().string();
    StartServe({"--sign", "hall=" + link, "--fast", "hall", "--test-retry-ms", kRetry});
    EventReader events(Serve().Address());
    const json answering =
        WaitForSign("hall", [](const json& s) { return EchoIs(s, "answering"); });
    EXPECT_EQ(answering["echo_state"], "answering");
    EXPECT_EQ(answering["port_device"], pty);

    first.Stop(SIGTERM);
    const std::string lostReason = link + " -> " + pty + ": device failed (Input/output error)";
    EXPECT_TRUE(events.WaitFor("\"port_reason\":\"" + lostReason + "\""));
    EXPECT_TRUE(Serve().Program().WaitForErrors("ledsign-serve: hall: " + lostReason + "\n"));
    const json away = WaitForPort("hall", "port_error");
    EXPECT_EQ(away["echo_state"], "unknown");

    // Meanwhile a job tries the port once more and ends with that try's reason, at once.
    const HttpResponse meanwhile =
        Call("PUT", "/api/v1/signs/hall/slots?wait=60", SlotsBody({"WHILE AWAY"}));
    ASSERT_EQ(meanwhile.status, 200) << meanwhile.body;
    EXPECT_EQ(Json(meanwhile)["state"], "port_error");
    const std::string goneReason = link + ": no such device";
    EXPECT_EQ(Json(meanwhile)["reason"], goneReason);

    test_support::SimProcess& second = StartSign("hall");
    EXPECT_EQ(WaitForPort("hall", "open")["port_state"], "open");
    const HttpResponse back = Call("PUT", "/api/v1/signs/hall/slots?wait=60", SlotsBody({"BACK"}));
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(Json(back)["state"], "delivered") << back.body;
    EXPECT_TRUE(second.WaitForOutput("message slot=1 luminance=1 speed=1 text=\"BACK\""));

    const test_support::ProgramRun run = Serve().Stop(SIGTERM);
    EXPECT_EQ(CountOf(run.errors, lostReason), 1u) << run.errors;
    EXPECT_EQ(CountOf(run.errors, goneReason), 1u) << run.errors;
    EXPECT_EQ(CountOf(run.errors, "hall: " + link + " is open again"), 1u) << run.errors;
}

// The line is a pseudo-terminal that nobody answers at first, then a sign answers, then the
// terminal is removed and another made at the same link: silent, answering, the loss, and the
// port had again on the new terminal.
TEST_F(ServeLineTest, APseudoTerminalRemovedAndMadeAgainIsHadAgain) {
    auto first = std::make_unique<PtyPair>();
    const fs::path link = m_folder / "line";
    fs::create_symlink(first->SlavePath(), link);
    const std::int64_t started = serve::NowMs();
    StartServe({"--sign", "hall=" + link.string(), "--test-retry-ms", kRetry});
    EventReader events(Serve().Address());

    // Idle bytes go out and nothing comes back: silent since about the first of them.
    const json silent = WaitForSign("hall", [](const json& s) { return EchoIs(s, "silent"); });
    ASSERT_EQ(silent["echo_state"], "silent");
    EXPECT_EQ(silent["port_state"], "open");
    EXPECT_GE(silent["echo_state_since_ms"].get<std::int64_t>(), started);
    EXPECT_LE(silent["echo_state_since_ms"].get<std::int64_t>(), serve::NowMs() - 900);
    EXPECT_TRUE(events.WaitFor("\"echo_state\":\"silent\""));

    std::optional<Echoer> sign(std::in_place, first->Master());
    const json answering =
        WaitForSign("hall", [](const json& s) { return EchoIs(s, "answering"); });
    EXPECT_EQ(answering["echo_state"], "answering");
    EXPECT_GT(answering["echo_state_since_ms"].get<std::int64_t>(),
              silent["echo_state_since_ms"].get<std::int64_t>());
    EXPECT_TRUE(events.WaitFor("\"echo_state\":\"answering\""));

    // The link goes with its terminal, so it never leads to another program's terminal that
    // gets the same number.
    sign.reset();
    const std::string pty = first->SlavePath().string();
    fs::remove(link);
    first.reset();
    EXPECT_TRUE(events.WaitFor("\"port_reason\":\"" + link.string() + " -> " + pty +
                               ": device failed (Input/output error)\""));

    auto second = std::make_unique<PtyPair>();
    fs::create_symlink(second->SlavePath(), link);
    const json back = WaitForPort("hall", "open");
    EXPECT_EQ(back["port_state"], "open");
    EXPECT_EQ(back["port_device"], second->SlavePath().string());
    EXPECT_EQ(second->ReadMaster(1, 10s), std::vector<std::uint8_t>{0xAA}) << "the idle byte";
}

// A download running when the line goes ends at the byte that met the loss, saying why, and
// the job waiting behind it ends port_error without a byte sent.
TEST_F(ServeLineTest, AJobRunningWhenTheLineGoesEndsWithTheLinesReason) {
    test_support::SimProcess& sign = StartSign("hall", {"--delay", "300"});
    const std::string link = sign.LinkPath().string();
    StartServe({"--sign", "hall=" + link, "--test-retry-ms", kRetry});
    const json running = Json(Call("PUT", "/api/v1/signs/hall/slots", SlotsBody({"FIRST"})));
    const std::string first = running["href"];
    while (Json(Call("GET", first))["progress"]["byte"] < 2) {
        std::this_thread::sleep_for(10ms);
    }
    const json waiting = Json(Call("PUT", "/api/v1/signs/hall/slots", SlotsBody({"SECOND"})));
    EXPECT_EQ(waiting["state"], "queued");
    sign.Stop(SIGTERM); // its terminal and its link go

    const json ended = Json(Call("GET", first + "?wait=60"));
    EXPECT_EQ(ended["state"], "no_response");
    EXPECT_EQ(ended["reason"], "device failed (Input/output error)");
    EXPECT_TRUE(ended["detail"].get<std::string>().ends_with(
        " was not echoed; device failed (Input/output error)"))
        << ended.dump();
    const json after = Json(Call("GET", waiting["href"].get<std::string>() + "?wait=60"));
    EXPECT_EQ(after["state"], "port_error");
    EXPECT_EQ(after["reason"], link + ": no such device");
}

// The port says what its name led to at its last opening: com1 without a COM1 entry is
// /dev/ttyS0, an entry that names a network port gives its URL, a link the terminal it leads to.
TEST_F(ServeLineTest, APortTellsWhatItsNameLedTo) {
    test_support::SimProcess& sign = StartSign("hall");
    // /dev/ttyS0 is this machine's own port: a live lock keeps the service from opening it.
    fs::create_directories(Data() / "locks");
    char pid[16];
    std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
    test_support::WriteFileBytes(Data() / "locks" / "LCK..ttyS0", pid);
    test_support::WriteFileBytes(Data() / "COM2", "rfc2217://127.0.0.1:9\n");
    StartServe({"--sign", "first=com1", "--sign", "second=com2", "--sign",
                "link=" + sign.LinkPath().string(), "--sign", "net=socket://127.0.0.1:7"});
    for (const auto& [name, port, device] : std::vector<std::array<std::string, 3>>{
             {"first", "com1", "/dev/ttyS0"},
             {"second", "com2", "rfc2217://127.0.0.1:9"},
             {"link", sign.LinkPath().string(), sign.PtyPath().string()},
             {"net", "socket://127.0.0.1:7", "socket://127.0.0.1:7"}}) {
        const json state = WaitForSign(name, [](const json& s) {
            return s["port_state"] == "open" || s["port_state"] == "port_error";
        });
        EXPECT_EQ(state["port"], port) << name;
        EXPECT_EQ(state["port_device"], device) << name;
    }
}

} // namespace
} // namespace ledsign::serve_test
