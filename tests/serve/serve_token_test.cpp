// The token beyond loopback. The service listens on an address that is not loopback inside a
// network namespace of the test's own (192.0.2.1 on its loopback device), so no byte leaves this
// machine; the requests are made from a thread that has joined that namespace.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "serve_fixture.h"
#include "support/file_bytes.h"
#include "support/run_program.h"

namespace ledsign::serve_test {
namespace {

using namespace std::chrono_literals;

// Runs `work` on a thread inside the network namespace of process `pid`.
void InNamespaceOf(const pid_t pid, const std::function<void()>& work) {
    std::thread thread([&] {
        const int fd =
            ::open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
        ::close(fd);
        work();
    });
    thread.join();
}

bool CanMakeNamespaces() {
    return ::geteuid() == 0 &&
           test_support::RunProgram("unshare", {"--net", "ip", "link", "set", "lo", "up"}, 10s)
                   .status == 0;
}

class ServeTokenTest : public ServeFixture, public testing::Test {};

TEST_F(ServeTokenTest, BeyondLoopbackTheApiNeedsTheTokenAndThePageDoesNot) {
    if (!CanMakeNamespaces()) {
        GTEST_SKIP()
            << "needs root and unshare --net with ip (iproute2) for an address beyond loopback";
    }
    test_support::SimProcess& sign = StartSign("hall");
    test_support::ServeProcess::Options options;
    options.wrapper = {
        "unshare", "--net", "sh", "-c",
        "ip link set lo up && ip addr add 192.0.2.1/32 dev lo && exec \"$0\" \"$@\""};
    options.args = {"--sign",   "hall=" + sign.LinkPath().string(),
                    "--listen", "192.0.2.1:8380",
                    "--listen", "127.0.0.1:8380"};
    m_serve = std::make_unique<test_support::ServeProcess>(Data(), options);
    const std::string token = test_support::ReadFileBytes(Data() / "serve-token");
    ASSERT_EQ(token.size(), 65u) << "64 hexadecimal digits and a line end";
    struct stat status {};
    ASSERT_EQ(::stat((Data() / "serve-token").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string bearer = "Bearer " + token.substr(0, 64);

    InNamespaceOf(Serve().Pid(), [&] {
        const std::string outside = "192.0.2.1:8380";
        const HttpResponse none =
            HttpRequest(outside, "PUT", "/api/v1/signs/hall/slots", SlotsBody({"X"}));
        EXPECT_EQ(none.status, 401);
        EXPECT_EQ(none.Header("www-authenticate"), "Bearer realm=\"ledsign-serve\"");
        // Wrong ones, again and again: slowed down, never shut out.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(
                HttpRequest(outside, "GET", "/api/v1/signs", "", {{"Authorization", "Bearer nope"}})
                    .status,
                401);
        }
        EXPECT_EQ(
            HttpRequest(outside, "GET", "/api/v1/signs", "", {{"Authorization", bearer}}).status,
            200);
        EXPECT_EQ(HttpRequest(outside, "GET", "/", "").status, 200);
        const HttpResponse put = HttpRequest(outside, "PUT", "/api/v1/signs/hall/slots?wait=60",
                                             SlotsBody({"TOKEN"}), {{"Authorization", bearer}});
        EXPECT_EQ(put.status, 200) << put.body;
        // Loopback needs none.
        EXPECT_EQ(HttpRequest("127.0.0.1:8380", "GET", "/api/v1/signs", "").status, 200);
    });
    EXPECT_EQ(DownloadedBytes("hall").size(), 3u * 4 + 5)
        << "one download: TOKEN and three empty slots";
}

TEST_F(ServeTokenTest, ShowTokenPrintsTheSameTokenEachTime) {
    const auto show = [&] {
        return test_support::RunProgram(test_support::ServePath(),
                                        {"--data-folder", Data().string(), "--show-token"});
    };
    const test_support::ProgramRun first = show();
    ASSERT_EQ(first.status, 0) << first.errors;
    EXPECT_EQ(first.output.size(), 65u);
    EXPECT_EQ(show().output, first.output);
    EXPECT_EQ(test_support::ReadFileBytes(Data() / "serve-token"), first.output);
}

// --pair: the page's address with the token in its fragment, which a browser never sends; a
// QR code of it only where a terminal shows it, and links only on standard output.
TEST_F(ServeTokenTest, PairPrintsTheLinksWithTheTokenAndTheirCodeInATerminal) {
    const auto pair = [&](const test_support::ErrorsTo errorsTo,
                          const std::vector<std::string>& listen) {
        std::vector<std::string> args{"--data-folder", Data().string(), "--pair"};
        args.insert(args.end(), listen.begin(), listen.end());
        return test_support::RunProgram(test_support::ServePath(), args, 10s, errorsTo);
    };
    const test_support::ProgramRun piped =
        pair(test_support::ErrorsTo::Pipe, {"--listen", "192.0.2.1:8380", "--listen",
                                            "127.0.0.1:8380", "--allow-host", "signs.example"});
    ASSERT_EQ(piped.status, 0) << piped.errors;
    const std::string token = test_support::ReadFileBytes(Data() / "serve-token").substr(0, 64);
    EXPECT_EQ(piped.output, "http://192.0.2.1:8380/#token=" + token +
                                "\nhttp://signs.example:8380/#token=" + token + "\n");
    EXPECT_NE(piped.errors.find("scan its code"), std::string::npos) << piped.errors;
    EXPECT_EQ(piped.errors.find("\x1b["), std::string::npos) << "no code where none shows it";

    const test_support::ProgramRun shown =
        pair(test_support::ErrorsTo::Terminal, {"--listen", "192.0.2.1:8380"});
    ASSERT_EQ(shown.status, 0) << shown.errors;
    EXPECT_EQ(shown.output, "http://192.0.2.1:8380/#token=" + token + "\n");
    // Black on white, in half blocks: the finder pattern's top row is a run of full blocks.
    EXPECT_NE(shown.errors.find("\x1b[30;47m"), std::string::npos) << shown.errors;
    EXPECT_NE(shown.errors.find("\u2588\u2580\u2580\u2580\u2580\u2580\u2588"), std::string::npos);
    EXPECT_NE(shown.errors.find("http://192.0.2.1:8380/#token=" + token + "\r\n"),
              std::string::npos);

    const test_support::ProgramRun local = pair(test_support::ErrorsTo::Pipe, {});
    ASSERT_EQ(local.status, 0) << local.errors;
    EXPECT_EQ(local.output, "http://127.0.0.1:8380/#token=" + token + "\n");
    EXPECT_NE(local.errors.find("loopback only, which a phone cannot reach"), std::string::npos)
        << local.errors;
}

} // namespace
} // namespace ledsign::serve_test
