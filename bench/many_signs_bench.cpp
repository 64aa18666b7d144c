// ledsign-send itself sending four messages of 120 characters at the fast pace to many signs
// at once (100 by default), each its own sign simulator with the wire time of 9600 baud,
// against one of those signs alone. Goal: all of them take at most twice as long as one.
// For each run it reports the wall time, the program's processor time, its peak memory (the
// most it had resident) and the most threads it ran at once. The program runs from a folder
// of its own (its history files go there) with the port locks in another.
//
// Usage: many_signs_bench [--runs N] [--signs N]   (defaults 3 and 100)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kGoal = 2.0;

struct Measured {
    int status = -1;
    double wall = 0;         // seconds
    double processor = 0;    // seconds, user and system
    long peakKilobytes = 0;  // resident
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
    measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    measured.processor = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    measured.peakKilobytes = usage.ru_maxrss;
    return measured;
}

std::string FullMessage(const std::size_t seed) {
    static constexpr std::string_view kPool = "THE QUICK BROWN FOX 0123456789 JUMPS OVER";
    std::string text;
    for (std::size_t i = 0; text.size() < 120; ++i) {
        text.push_back(kPool[(i * 7 + seed) % kPool.size()]);
    }
    return text;
}

void Print(const char* what, const int run, const Measured& measured) {
    std::printf("%-10s run %d: wall %7.3f s  processor %6.3f s  peak memory %7.1f MiB  "
                "peak threads %4d\n",
                what, run, measured.wall, measured.processor,
                static_cast<double>(measured.peakKilobytes) / 1024.0, measured.peakThreads);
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
    testsupport::TempDir folder;
    const fs::path bin = folder / "bin";
    const fs::path locks = folder / "locks";
    fs::create_directories(bin);
    fs::create_directories(locks);
    fs::copy_file(LEDSIGN_SEND_PATH, bin / "ledsign-send");

    std::vector<std::unique_ptr<testsupport::SimProcess>> simulators;
    std::vector<std::string> ports;
    for (int n = 1; n <= signs; ++n) {
        const fs::path link = folder / ("sign" + std::to_string(n));
        simulators.push_back(
            std::make_unique<testsupport::SimProcess>(link, std::vector<std::string>{"--wire"}));
        ports.insert(ports.end(), {"-p", link.string()});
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

    std::vector<double> ratios;
    for (int run = 1; run <= runs; ++run) {
        const Measured alone = RunSender(bin / "ledsign-send", one);
        Print("1 sign", run, alone);
        const Measured many = RunSender(bin / "ledsign-send", all);
        Print((std::to_string(signs) + " signs").c_str(), run, many);
        if (alone.status != 0 || many.status != 0) {
            std::fprintf(stderr, "many_signs_bench: a download failed (exit %d and %d)\n",
                         alone.status, many.status);
            return 1;
        }
        ratios.push_back(many.wall / alone.wall);
    }
    std::ranges::sort(ratios);
    std::printf("%d signs at once against one: ratio %.3f to %.3f (median %.3f), goal at most "
                "%.1f: %s\n",
                signs, ratios.front(), ratios.back(), ratios[ratios.size() / 2], kGoal,
                ratios[ratios.size() / 2] <= kGoal ? "met" : "NOT met");
    return 0;
}
