// ledsign-sim: stands in for the LED message sign on a pseudo-terminal, so the editor can be
// built, tested and tried out without the sign.

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "byte_log.h"
#include "exclusive_use_linux.h"
#include "line_loop_linux.h"
#include "link/data_folder.h"
#include "link_claim_posix.h"
#include "panel_window.h"
#include "pseudo_terminal_linux.h"
#include "signtext/terminal_text.h"
#include "sim_options.h"
#include "terminal_link_posix.h"

namespace {

namespace fs = std::filesystem;
using ledsign::tools::kSimExitBadUsage;
using ledsign::tools::kSimExitFailure;

std::string ErrnoText() {
    return std::strerror(errno);
}

// Every line may carry names from outside (paths, a link's target): shown, never obeyed.
void PrintLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::printf("%s\n", ledsign::signtext::EscapeForTerminal(line).c_str());
    }
    std::fflush(stdout);
}

void PrintError(const std::string& message) {
    std::fprintf(stderr, "ledsign-sim: %s\n",
                 ledsign::signtext::EscapeForTerminal(message).c_str());
}

int Fail(const std::string& message, const int status) {
    PrintError(message);
    return status;
}

} // namespace

int main(const int argc, char** const argv) {
    const ledsign::tools::SimCommandLine commandLine =
        ledsign::tools::ParseSimCommandLine(argc, argv);
    if (commandLine.usageError) {
        std::fprintf(stderr, "ledsign-sim: %s\nTry 'ledsign-sim --help' for more.\n",
                     ledsign::signtext::EscapeForTerminal(*commandLine.usageError).c_str());
        return kSimExitBadUsage;
    }
    if (commandLine.action == ledsign::tools::SimAction::Help) {
        const std::string usage = ledsign::tools::SimUsageText();
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    }
    if (commandLine.action == ledsign::tools::SimAction::Version) {
        std::puts(ledsign::tools::SimVersionText().c_str());
        return 0;
    }
    ledsign::tools::SimOptions options = commandLine.options;
    // COM1 where the editor and ledsign-send look for port com1 (the folder is made when it
    // is the user's data folder and missing); never in the working directory.
    if (options.link.empty()) {
        const fs::path folder = ledsign::link::DataFolder();
        if (folder.empty()) {
            return Fail("the folder of the ports cannot be found (neither this program's "
                        "folder nor a home folder); give the link's place with --link PATH",
                        kSimExitFailure);
        }
        options.link = folder / "COM1";
    }

    // A running simulator's link is its own; only then is the link path looked at.
    ledsign::tools::LinkClaim claim;
    if (const auto problem = claim.Take(options.link)) {
        return Fail(*problem, kSimExitFailure);
    }
    if (const auto problem = ledsign::tools::CheckLinkPlace(options.link)) {
        return Fail(*problem, kSimExitFailure);
    }
    // The toolkit would end the program on the spot without a display; say why instead.
    if (options.show && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
        return Fail("--show needs a graphical display (DISPLAY or WAYLAND_DISPLAY is not set); "
                    "run without it, or under xvfb-run",
                    kSimExitFailure);
    }
    ledsign::tools::ByteLog log;
    if (options.log && !log.Open(*options.log)) {
        return Fail("cannot write the log " + options.log->string() + ": " + ErrnoText(),
                    kSimExitBadUsage);
    }

    // The signals come in through a descriptor, so the loop can wait for them and the line
    // together and still remove the link on the way out. Blocked before any thread starts
    // (the toolkit's included), so none of them can take a signal the default way.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t endSignals;
    sigemptyset(&endSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(signal, SIG_DFL);
        sigaddset(&endSignals, signal);
    }
    if (::sigprocmask(SIG_BLOCK, &endSignals, nullptr) != 0) {
        return Fail("cannot block signals: " + ErrnoText(), kSimExitFailure);
    }
    const int signalFd = ::signalfd(-1, &endSignals, SFD_CLOEXEC);
    if (signalFd < 0) {
        return Fail("cannot watch signals: " + ErrnoText(), kSimExitFailure);
    }

    // Made before the link, so a toolkit that cannot start leaves nothing behind.
    std::optional<ledsign::tools::PanelApplication> panel;
    if (options.show) {
        panel.emplace();
    }

    ledsign::tools::PseudoTerminal terminal;
    if (const auto problem = terminal.Open()) {
        return Fail(*problem, kSimExitFailure);
    }
    ledsign::tools::ExclusiveUseReturner users;
    if (const auto problem = users.Watch(terminal.SlavePath(), terminal.Slave())) {
        if (!users.Looking()) {
            return Fail(*problem, kSimExitFailure);
        }
        PrintError("warning: " + *problem);
    }
    if (const auto problem = ledsign::tools::MakeTerminalLink(options.link, terminal.SlavePath())) {
        return Fail(*problem, kSimExitFailure);
    }

    PrintLines({"ready " + terminal.SlavePath() + " " + options.link.string()});

    ledsign::tools::LineLoop line(options.line, terminal.Master(), log);
    line.Watch(
        users.Fd(), [&users] { users.Handle(); }, [&users] { return users.NextLook(); });
    std::optional<std::string> lineProblem;
    if (!panel) {
        line.SetReporter(
            [](const ledsign::tools::Response& response) { PrintLines(response.lines); });
        const int stopFds[] = {signalFd};
        lineProblem = line.Run(stopFds);
    } else {
        // The line keeps its own thread, so its echoes keep their timing whatever the window
        // does; it hands the window copies of what the sign saw through the event queue.
        const int stopFd = ::eventfd(0, EFD_CLOEXEC);
        if (stopFd < 0) {
            ledsign::tools::RemoveTerminalLink(options.link, terminal.SlavePath());
            return Fail("cannot make a stop signal for the line: " + ErrnoText(), kSimExitFailure);
        }
        line.SetReporter([&panel](const ledsign::tools::Response& response) {
            PrintLines(response.lines);
            if (response.download) {
                panel->PostDownload(*response.download);
            }
            for (const std::string& fault : response.faults) {
                panel->PostFault(fault);
            }
        });
        panel->Open(terminal.SlavePath(), options.link.string());
        std::thread lineThread([&line, &lineProblem, &panel, signalFd, stopFd] {
            const int stopFds[] = {signalFd, stopFd};
            lineProblem = line.Run(stopFds);
            panel->Quit();
        });
        panel->Run();
        // The window was closed, or the line ended on a signal: stop the line either way.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopFd, &one, sizeof one);
        lineThread.join();
        ::close(stopFd);
    }
    if (lineProblem) {
        PrintError(*lineProblem);
    }

    ledsign::tools::RemoveTerminalLink(options.link, terminal.SlavePath());
    PrintLines({line.IdleLine()});
    ::close(signalFd);
    return 0;
}
