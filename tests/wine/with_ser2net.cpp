// Runs a command while the sign simulator serves a pseudo-terminal that a real ser2net bridges
// to the network, for the Windows build's network tests under wine:
//   with-ser2net -- COMMAND [ARGUMENTS...]     (COMMAND by its path)
// The command finds in its environment LEDSIGN_SOCKET_URL and LEDSIGN_RFC2217_URL (the two
// ports of ser2net on 127.0.0.1), LEDSIGN_CLOSED_URL (a port that refuses connections) and
// LEDSIGN_SIM_LOG (the simulator's byte log as wine names it, on drive Z:). Ends with the
// command's exit status; 125 when the simulator or ser2net cannot be had.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/ser2net_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
    std::vector<std::string> command(argv + 1, argv + argc);
    if (!command.empty() && command.front() == "--") {
        command.erase(command.begin());
    }
    if (command.empty()) {
        std::fprintf(stderr, "usage: with-ser2net -- COMMAND [ARGUMENTS...]\n");
        return 2;
    }
    try {
        const ledsign::test_support::TempDir folder;
        const std::filesystem::path log = folder / "sim.log";
        ledsign::test_support::SimProcess sim(folder / "sign", {"--log", log.string()});
        ledsign::test_support::Ser2netProcess ser2net(sim.PtyPath());
        const ledsign::test_support::ClosedTcpPort closed;
        ::setenv("LEDSIGN_SOCKET_URL", ser2net.RawUrl().c_str(), 1);
        ::setenv("LEDSIGN_RFC2217_URL", ser2net.TelnetUrl().c_str(), 1);
        ::setenv("LEDSIGN_CLOSED_URL", closed.Url().c_str(), 1);
        ::setenv("LEDSIGN_SIM_LOG", ("Z:" + log.string()).c_str(), 1);

        const pid_t pid = ledsign::test_support::StartChild(command, -1, -1);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return ledsign::test_support::ExitStatusOf(status);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "with-ser2net: %s\n", error.what());
        return 125;
    }
}
