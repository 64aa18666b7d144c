// Sending to several ports when the system gives no more threads: the network ports open one
// after the other on the calling thread, and all of them go out from one event loop there.

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "send/port_sender.h"
#include "support/read_available.h"
#include "support/ser2net_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

// In a child of the test, as a user who may have no further process or thread: every port
// (a terminal, or a network port by its URL) gets its line, and each terminal is closed
// properly, so that anyone may open it at once.
std::string SendWithoutThreads(const std::vector<std::filesystem::path>& terminals,
                               const std::vector<std::string>& urls) {
    int report[2];
    if (::pipe(report) != 0) {
        return "no pipe";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        // The process limit holds for anyone but root.
        const rlimit none{1, 1};
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 ||
            ::setrlimit(RLIMIT_NPROC, &none) != 0) {
            ::_exit(2);
        }
        ledsign::send::SendPlan plan;
        for (const std::filesystem::path& terminal : terminals) {
            plan.ports.push_back(
                {.number = 0, .device = terminal, .url = {}, .spelling = terminal});
        }
        for (const std::string& url : urls) {
            plan.ports.push_back({.number = 0, .device = {}, .url = url, .spelling = url});
        }
        plan.pace = ledsign::download::EchoPace::Fast;
        std::FILE* const nowhere = std::fopen("/dev/null", "w");
        ledsign::send::Console console(nowhere, false, false);
        std::string lines;
        for (const ledsign::send::PortOutcome& outcome :
             ledsign::send::SendToPorts(plan, {}, console)) {
            lines += std::to_string(outcome.exitCode) + " " + outcome.line + "\n";
        }
        for (const std::filesystem::path& terminal : terminals) {
            const int fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
            lines += fd >= 0 ? "free\n" : "held\n";
        }
        (void)!::write(report[1], lines.data(), lines.size());
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string lines;
    ::fcntl(report[0], F_SETFL, O_NONBLOCK);
    ledsign::test_support::ReadAvailable(report[0], lines);
    ::close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        lines += "ended with status " + std::to_string(status);
    }
    return lines;
}

TEST(SendToPorts, EveryPortIsServedWithoutAThreadOfItsOwn) {
    const ledsign::test_support::TempDir folder;
    const ledsign::test_support::SimProcess first(folder / "sign1", {"--wire"});
    const ledsign::test_support::SimProcess second(folder / "sign2", {"--wire"});
    const ledsign::test_support::SimProcess third(folder / "sign3", {"--wire"});
    const ledsign::test_support::SimProcess fourth(folder / "sign4", {"--wire"});
    const ledsign::test_support::Ser2netProcess raw(third.PtyPath());
    const ledsign::test_support::Ser2netProcess telnet(fourth.PtyPath());
    std::vector<std::filesystem::path> terminals{first.PtyPath(), second.PtyPath()};
    std::vector<std::string> urls{raw.RawUrl(), telnet.TelnetUrl()};
    std::string expected;
    for (const std::filesystem::path& terminal : terminals) {
        ASSERT_EQ(::chmod(terminal.c_str(), 0666), 0);
        expected += "0 " + terminal.string() + ": all four messages delivered\n";
    }
    for (const std::string& url : urls) {
        expected += "0 " + url + ": all four messages delivered\n";
    }
    EXPECT_EQ(SendWithoutThreads(terminals, urls), expected + "free\nfree\n");
}

} // namespace
