// ledsign-send itself sending four messages of 120 characters at the fast pace to many signs
// at once (100 by default), each its own sign simulator with the wire time of 9600 baud,
// against one of those signs alone. Goal: all of them take at most twice as long as one.
// For each run it reports the wall time, the program's processor time, its peak memory (the
// most it had resident) and the most threads it ran at once. The program runs from a folder
// of its own (its history files go there) with the port locks in another. The simulators'
// processor time is reported beside the program's: on a machine with few cores they compete
// with it.
//
// ledsign-send drives all its ports from one event loop. For comparison the same download also
// runs through a bare event loop here: one thread, epoll over every port's terminal, each
// port's next byte written as soon as its echo is read, and nothing else (no looks by the
// stall rule, no history, no outcome). What it costs is the least any event loop could cost;
// the difference to the program is what the program's own care costs. Between the two, the
// download engine alone runs the same download in this process (its event loop and one
// engine a port, at the fast pace, the ports opened beforehand as the bare loop's are): what
// the engine costs beside the bare loop, apart from what the program does around it (its
// start, the history, opening and closing the ports).
//
// Usage: many_signs_bench [--runs N] [--signs N]   (defaults 3 and 100)

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "download/download_loop_linux.h"
#include "download/downloader.h"
#include "download/downloader_frames.h"
#include "link/serial_link.h"
#include "signtext/frames.h"
#include "support/child.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kGoal = 2.0;

using ledsign::download_test::FullMessage;

struct Measured {
    int status = -1;
    double wall = 0;        // seconds
    double processor = 0;   // seconds, user and system
    long peakKilobytes = 0; // resident
    int peakThreads = 0;
};

// The "Threads:" line of /proc/PID/status; 0 once the process has gone.
int ThreadsOf(const pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) {
            return std::atoi(line.c_str() + 8);
        }
    }
    return 0;
}

Measured RunSender(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    Measured measured;
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // The threads are counted every millisecond while the program runs.
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        measured.peakThreads = std::max(measured.peakThreads, ThreadsOf(pid));
        std::this_thread::sleep_for(1ms);
    }
    measured.wall = std::chrono::duration<double>(Clock::now() - start).count();
    measured.status = ledsign::test_support::ExitStatusOf(status);
    measured.processor = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    measured.peakKilobytes = usage.ru_maxrss;
    return measured;
}

// The processor time a process has used so far, in seconds (utime and stime of
// /proc/PID/stat).
double ProcessorSecondsOf(const pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The fields after the command's name, which is in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n >= 14) {
            ticks += std::stoull(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double SimulatorSeconds(
    const std::vector<std::unique_ptr<ledsign::test_support::SimProcess>>& simulators) {
    double seconds = 0;
    for (const auto& simulator : simulators) {
        seconds += ProcessorSecondsOf(simulator->Pid());
    }
    return seconds;
}

double ThreadProcessorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The bare event loop: every port's download of `line` (the four frames one after the
// other, its input purged before each frame), each byte sent once the previous one came
// back. Gives the wall time and this thread's processor time, or a negative wall time when a
// port failed.
std::pair<double, double> EventLoopDownload(const std::vector<fs::path>& terminals,
                                            const ledsign::signtext::DownloadFrames& frames) {
    struct Port {
        int fd = -1;
        std::size_t frame = 0;
        std::size_t byte = 0;
    };
    std::vector<Port> ports(terminals.size());
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    const auto closeAll = [&] {
        for (const Port& port : ports) {
            if (port.fd >= 0) {
                ::close(port.fd);
            }
        }
        ::close(poller);
    };
    for (std::size_t i = 0; i < ports.size(); ++i) {
        ports[i].fd = ::open(terminals[i].c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios settings{};
        if (ports[i].fd < 0 || ::tcgetattr(ports[i].fd, &settings) != 0) {
            closeAll();
            return {-1, 0};
        }
        ::cfmakeraw(&settings);
        ::cfsetspeed(&settings, B9600);
        ::tcsetattr(ports[i].fd, TCSANOW, &settings);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, ports[i].fd, &event);
    }
    const double processorBefore = ThreadProcessorSeconds();
    const Clock::time_point start = Clock::now();
    const auto sendNext = [&frames](Port& port) {
        if (port.byte == 0) {
            ::tcflush(port.fd, TCIFLUSH);
        }
        const std::uint8_t byte = frames[port.frame].Bytes()[port.byte];
        static_cast<void>(!::write(port.fd, &byte, 1));
    };
    std::size_t running = ports.size();
    for (Port& port : ports) {
        sendNext(port);
    }
    std::vector<epoll_event> ready(ports.size());
    bool failed = false;
    while (running > 0 && !failed) {
        const int count = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 1000);
        failed = count <= 0;
        for (int n = 0; n < count; ++n) {
            Port& port = ports[ready[n].data.u64];
            std::uint8_t echo = 0;
            if (::read(port.fd, &echo, 1) != 1) {
                continue;
            }
            const auto bytes = frames[port.frame].Bytes();
            failed = failed || echo != bytes[port.byte];
            if (++port.byte == bytes.size()) {
                port.byte = 0;
                if (++port.frame == frames.size()) {
                    --running;
                    ::epoll_ctl(poller, EPOLL_CTL_DEL, port.fd, nullptr);
                    continue;
                }
            }
            sendNext(port);
        }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double processor = ThreadProcessorSeconds() - processorBefore;
    closeAll();
    return {failed ? -1 : wall, processor};
}

// One port's download through its engine, its outcome kept in `outcome`.
ledsign::download::Task<void> DownloadTo(ledsign::download::Downloader& engine,
                                         const ledsign::signtext::DownloadFrames& frames,
                                         ledsign::download::DownloadOutcome& outcome) {
    outcome = co_await engine.DownloadTask(frames);
}

// The same download through the engine: its event loop, and an engine for each port at the
// fast pace. Gives the wall time and this thread's processor time, or a negative wall time
// when a port failed.
std::pair<double, double> EngineDownload(const std::vector<fs::path>& terminals,
                                         const ledsign::signtext::DownloadFrames& frames) {
    namespace download = ledsign::download;
    struct Port {
        ledsign::link::SerialLink link{{}, {}, nullptr};
        std::optional<download::Downloader> engine;
        download::DownloadOutcome outcome;
    };
    download::DownloadLoop loop;
    std::vector<std::unique_ptr<Port>> ports;
    for (const fs::path& terminal : terminals) {
        Port& port = *ports.emplace_back(std::make_unique<Port>());
        port.link.OpenDevice(terminal);
        if (!port.link.IsOpen()) {
            return {-1, 0};
        }
        port.engine.emplace(port.link, download::EchoPace::Fast, loop.DriverFor(port.link));
    }
    std::vector<download::Task<void>> tasks;
    for (const auto& port : ports) {
        tasks.push_back(DownloadTo(*port->engine, frames, port->outcome));
    }
    const double processorBefore = ThreadProcessorSeconds();
    const Clock::time_point start = Clock::now();
    loop.Run(tasks);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double processor = ThreadProcessorSeconds() - processorBefore;
    const bool failed =
        std::ranges::any_of(ports, [](const auto& port) { return !port->outcome.ok(); });
    return {failed ? -1 : wall, processor};
}

void Print(const char* what, const int run, const Measured& measured, const double simulators) {
    std::printf("%-10s run %d: wall %7.3f s  processor %6.3f s  peak memory %7.1f MiB  "
                "peak threads %4d  (simulators' processor %6.3f s)\n",
                what, run, measured.wall, measured.processor,
                static_cast<double>(measured.peakKilobytes) / 1024.0, measured.peakThreads,
                simulators);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 3;
    int signs = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--signs") {
            signs = std::clamp(std::atoi(argv[i + 1]), 2, 500);
        }
    }
    ledsign::test_support::TempDir folder;
    const fs::path bin = folder / "bin";
    const fs::path locks = folder / "locks";
    fs::create_directories(bin);
    fs::create_directories(locks);
    fs::copy_file(LEDSIGN_SEND_PATH, bin / "ledsign-send");

    std::vector<std::unique_ptr<ledsign::test_support::SimProcess>> simulators;
    std::vector<std::string> ports;
    std::vector<fs::path> terminals;
    for (int n = 1; n <= signs; ++n) {
        const fs::path link = folder / ("sign" + std::to_string(n));
        simulators.push_back(std::make_unique<ledsign::test_support::SimProcess>(
            link, std::vector<std::string>{"--wire"}));
        ports.insert(ports.end(), {"-p", link.string()});
        terminals.push_back(simulators.back()->PtyPath());
    }
    const std::vector<std::string> common{"--test-lock-folder", locks.string(), "--fast", "-q"};
    const std::vector<std::string> texts{FullMessage(0), FullMessage(5), FullMessage(10),
                                         FullMessage(15)};
    const auto command = [&](const std::vector<std::string>& chosen) {
        std::vector<std::string> args = common;
        args.insert(args.end(), chosen.begin(), chosen.end());
        args.insert(args.end(), texts.begin(), texts.end());
        return args;
    };
    const std::vector<std::string> one = command({ports[0], ports[1]});
    const std::vector<std::string> all = command(ports);

    std::array<ledsign::signtext::MessageSlot, ledsign::signtext::kDownloadSlotCount> slots{};
    for (std::size_t n = 0; n < slots.size(); ++n) {
        slots[n] = {texts[n], 1, 1};
    }
    ledsign::signtext::DownloadFrames frames{};
    ledsign::signtext::BuildDownloadFrames(slots, frames);

    std::vector<double> ratios;
    std::vector<double> loopRatios;
    std::vector<double> engineRatios;
    std::vector<double> engineAgainstLoop;
    std::vector<double> engineProcessorAgainstLoop;
    std::vector<double> senderAgainstLoop;
    for (int run = 1; run <= runs; ++run) {
        double before = SimulatorSeconds(simulators);
        const Measured alone = RunSender(bin / "ledsign-send", one);
        double after = SimulatorSeconds(simulators);
        Print("1 sign", run, alone, after - before);
        before = after;
        const Measured many = RunSender(bin / "ledsign-send", all);
        after = SimulatorSeconds(simulators);
        Print((std::to_string(signs) + " signs").c_str(), run, many, after - before);
        if (alone.status != 0 || many.status != 0) {
            std::fprintf(stderr, "many_signs_bench: a download failed (exit %d and %d)\n",
                         alone.status, many.status);
            return 1;
        }
        ratios.push_back(many.wall / alone.wall);

        // The bare event loop, to one sign and to all, the same way.
        double simulatorsBefore = SimulatorSeconds(simulators);
        const auto [loopAlone, loopAloneProcessor] = EventLoopDownload({terminals.front()}, frames);
        double simulatorsAfter = SimulatorSeconds(simulators);
        std::printf("%-10s run %d: wall %7.3f s  processor %6.3f s  (bare event loop; "
                    "simulators' processor %6.3f s)\n",
                    "1 sign", run, loopAlone, loopAloneProcessor,
                    simulatorsAfter - simulatorsBefore);
        simulatorsBefore = simulatorsAfter;
        const auto [loopMany, loopManyProcessor] = EventLoopDownload(terminals, frames);
        simulatorsAfter = SimulatorSeconds(simulators);
        std::printf("%-10s run %d: wall %7.3f s  processor %6.3f s  (bare event loop; "
                    "simulators' processor %6.3f s)\n",
                    (std::to_string(signs) + " signs").c_str(), run, loopMany, loopManyProcessor,
                    simulatorsAfter - simulatorsBefore);
        std::fflush(stdout);
        if (loopAlone < 0 || loopMany < 0) {
            std::fprintf(stderr, "many_signs_bench: the event loop's download failed\n");
            return 1;
        }
        loopRatios.push_back(loopMany / loopAlone);

        // The engine alone, to one sign and to all, the same way.
        simulatorsBefore = SimulatorSeconds(simulators);
        const auto [engineAlone, engineAloneProcessor] =
            EngineDownload({terminals.front()}, frames);
        simulatorsAfter = SimulatorSeconds(simulators);
        std::printf("%-10s run %d: wall %7.3f s  processor %6.3f s  (engine alone; "
                    "simulators' processor %6.3f s)\n",
                    "1 sign", run, engineAlone, engineAloneProcessor,
                    simulatorsAfter - simulatorsBefore);
        simulatorsBefore = simulatorsAfter;
        const auto [engineMany, engineManyProcessor] = EngineDownload(terminals, frames);
        simulatorsAfter = SimulatorSeconds(simulators);
        std::printf("%-10s run %d: wall %7.3f s  processor %6.3f s  (engine alone; "
                    "simulators' processor %6.3f s)\n",
                    (std::to_string(signs) + " signs").c_str(), run, engineMany,
                    engineManyProcessor, simulatorsAfter - simulatorsBefore);
        std::fflush(stdout);
        if (engineAlone < 0 || engineMany < 0) {
            std::fprintf(stderr, "many_signs_bench: the engine's download failed\n");
            return 1;
        }
        engineRatios.push_back(engineMany / engineAlone);
        // Taken within one run, so the machine's load of the moment weighs on both alike.
        engineAgainstLoop.push_back(engineRatios.back() / loopRatios.back());
        engineProcessorAgainstLoop.push_back(engineManyProcessor / loopManyProcessor);
        senderAgainstLoop.push_back(ratios.back() / loopRatios.back());
    }
    const auto report = [](const char* what, std::vector<double>& values) {
        std::ranges::sort(values);
        std::printf("%s: %.3f to %.3f (median %.3f)\n", what, values.front(), values.back(),
                    values[values.size() / 2]);
    };
    report("bare event loop, all signs against one", loopRatios);
    report("engine alone, all signs against one", engineRatios);
    report("engine alone against the bare loop (ratio to ratio, each run)", engineAgainstLoop);
    report("engine alone against the bare loop (processor to all signs)",
           engineProcessorAgainstLoop);
    report("ledsign-send against the bare loop (ratio to ratio, each run)", senderAgainstLoop);
    std::ranges::sort(ratios);
    std::printf("%d signs at once against one: ratio %.3f to %.3f (median %.3f), goal at most "
                "%.1f: %s\n",
                signs, ratios.front(), ratios.back(), ratios[ratios.size() / 2], kGoal,
                ratios[ratios.size() / 2] <= kGoal ? "met" : "NOT met");
    return 0;
}
