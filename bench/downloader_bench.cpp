// Downloads to the sign simulator with its 9600-baud wire emulation on. The steady pace is
// compared with what the echo wait's 50 ms sleeps alone account for (goal: within 1.02
// times); the fast pace with the wire limit of a whole download, every byte out and back at
// 10 bits each (goal: at most 1.10 times). Then ledsign-send's sending to several ports
// downloads to eight simulated signs at once, all from one event loop, and to one of them
// alone, at both paces (goal: eight take at most 1.2 times as long as one). Last it drives
// the idle byte from a precise 500 ms timer and measures its period from the times the
// simulator logged.
//
// Usage: downloader_bench [--runs N] [--ticks N] [--signs N]
//   --runs N   downloads of each kind (default 3; 0 measures only the idle byte)
//   --ticks N  idle bytes to send, at least 21 (default 31)
//   --signs N  simulated signs sent to at once, 2 to 16 (default 8)

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "download/downloader.h"
#include "download/downloader_frames.h"
#include "download/sleeping_observer.h"
#include "link/serial_link.h"
#include "send/console.h"
#include "send/port_sender.h"
#include "support/sim_log.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Slots = std::array<ledsign::signtext::MessageSlot, ledsign::signtext::kDownloadSlotCount>;

// The window reduced to what costs time: the real 50 ms sleep, counted.
using TimingHost = ledsign::download_test::SleepingObserver;
using ledsign::download_test::FullMessage;

// Times of the bytes the simulator received with value `byte`, in seconds.
std::vector<double> ReceivedTimes(const std::filesystem::path& log, const std::uint8_t byte) {
    std::vector<double> times;
    for (const ledsign::test_support::SimLogEntry& entry : ledsign::test_support::ReadSimLog(log)) {
        if (entry.received && entry.byte == byte) {
            times.push_back(entry.seconds);
        }
    }
    return times;
}

// 2 x 10 bits at 9600 baud for each byte: out to the sign and back.
double WireLimitSeconds(const Slots& slots) {
    std::size_t bytes = 0;
    for (const ledsign::signtext::MessageSlot& slot : slots) {
        bytes += slot.text.size() + 3;
    }
    return static_cast<double>(bytes) * 2 * 10 / 9600.0;
}

// Runs `runs` downloads; prints each run's wall time against `model` (the time the pace
// alone accounts for) and gives the worst ratio, or a negative number when one failed.
double RunDownloads(ledsign::download::Downloader& downloader, TimingHost& host, const char* name,
                    const Slots& slots, const int runs, const char* modelName,
                    const std::function<double(const TimingHost&)>& model) {
    const ledsign::signtext::DownloadFrames frames = ledsign::download_test::FramesOf(slots);
    double worst = 0;
    for (int run = 1; run <= runs; ++run) {
        host.sleeps = 0;
        const Clock::time_point start = Clock::now();
        const ledsign::download::DownloadOutcome outcome = downloader.Download(frames, &host);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        if (!outcome.ok()) {
            std::fprintf(stderr, "%s: the download failed at frame %d byte %d\n", name,
                         outcome.frame, outcome.position);
            return -1;
        }
        const double expected = model(host);
        const double ratio = expected > 0 ? wall / expected : 0.0;
        worst = std::max(worst, ratio);
        std::printf("%-24s run %d: wall %8.3f s  sleeps %4d  %s %8.3f s  ratio %.4f\n", name, run,
                    wall, host.sleeps, modelName, expected, ratio);
        std::fflush(stdout);
    }
    return worst;
}

void Verdict(const char* what, const double worst, const double goal) {
    std::printf("%s: worst ratio %.4f, goal at most %.2f: %s\n", what, worst, goal,
                worst <= goal ? "met" : "NOT met");
}

// One download of `slots` through ledsign-send's sending to `ports` at once; the wall time in
// seconds, or a negative number when any port failed.
double SendAtOnce(const std::vector<ledsign::send::PortChoice>& ports, const Slots& slots,
                  const ledsign::download::EchoPace pace, const std::filesystem::path& locks) {
    ledsign::send::Console console(stderr, false, true);
    const ledsign::send::SendPlan plan{
        .ports = ports, .slots = slots, .pace = pace, .executableFolder = {}, .lockFolder = locks};
    const Clock::time_point start = Clock::now();
    const std::vector<ledsign::send::PortOutcome> outcomes =
        ledsign::send::SendToPorts(plan, {}, console);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    for (const ledsign::send::PortOutcome& outcome : outcomes) {
        if (outcome.exitCode != ledsign::send::kExitOk) {
            std::fprintf(stderr, "many signs: %s\n", outcome.line.c_str());
            return -1;
        }
    }
    return wall;
}

// Eight signs (or `signs`) against one, at each pace; gives the worst ratio, or a negative
// number when a download failed.
double MeasureManySigns(const Slots& slots, const int runs, const int signs) {
    ledsign::test_support::TempDir folder;
    ledsign::test_support::TempDir locks;
    std::vector<std::unique_ptr<ledsign::test_support::SimProcess>> simulators;
    std::vector<ledsign::send::PortChoice> ports;
    for (int n = 1; n <= signs; ++n) {
        const std::filesystem::path link = folder / ("sign" + std::to_string(n));
        simulators.push_back(std::make_unique<ledsign::test_support::SimProcess>(
            link, std::vector<std::string>{"--wire"}));
        ports.push_back({.number = 0, .device = link, .url = {}, .spelling = link.string()});
    }
    const std::vector<ledsign::send::PortChoice> one{ports.front()};
    double worst = 0;
    for (const auto& [pace, name] : {std::pair(ledsign::download::EchoPace::Fast, "fast"),
                                     std::pair(ledsign::download::EchoPace::Steady, "steady")}) {
        for (int run = 1; run <= runs; ++run) {
            const double alone = SendAtOnce(one, slots, pace, locks.Path());
            const double many = alone < 0 ? -1 : SendAtOnce(ports, slots, pace, locks.Path());
            if (many < 0) {
                return -1;
            }
            const double ratio = many / alone;
            worst = std::max(worst, ratio);
            std::printf("%d signs at once, %-6s run %d: one sign %8.3f s  %d signs %8.3f s  "
                        "ratio %.4f\n",
                        signs, name, run, alone, signs, many, ratio);
            std::fflush(stdout);
        }
    }
    return worst;
}

bool MeasureIdlePeriod(ledsign::download::Downloader& downloader, const std::filesystem::path& log,
                       const int ticks) {
    const std::size_t before = ReceivedTimes(log, ledsign::download::kIdleByte).size();
    // Like the window's precise timer: each tick is due a whole interval after the previous
    // one was due, not after it ran.
    const auto interval = std::chrono::milliseconds(ledsign::download::kIdleIntervalMs);
    Clock::time_point due = Clock::now() + interval;
    Clock::duration latestTick{};
    for (int tick = 0; tick < ticks; ++tick) {
        std::this_thread::sleep_until(due);
        latestTick = std::max(latestTick, Clock::now() - due);
        downloader.SendIdleByte();
        due += interval;
    }
    std::vector<double> times;
    const Clock::time_point giveUp = Clock::now() + 5s;
    do {
        std::this_thread::sleep_for(20ms);
        times = ReceivedTimes(log, ledsign::download::kIdleByte);
    } while (times.size() < before + static_cast<std::size_t>(ticks) && Clock::now() < giveUp);
    if (times.size() != before + static_cast<std::size_t>(ticks)) {
        std::fprintf(stderr, "idle: the simulator logged %zu of %d idle bytes\n",
                     times.size() - before, ticks);
        return false;
    }
    times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(before));

    double sum = 0;
    double worst = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double periodMs = (times[i] - times[i - 1]) * 1000.0;
        sum += periodMs;
        if (std::abs(periodMs - ledsign::download::kIdleIntervalMs) > std::abs(worst)) {
            worst = periodMs - ledsign::download::kIdleIntervalMs;
        }
    }
    const double mean = sum / static_cast<double>(times.size() - 1);
    std::printf("idle byte: %zu periods  mean %.3f ms (%+.3f)  worst deviation %+.3f ms"
                "  (latest tick on this side %.3f ms)\n",
                times.size() - 1, mean, mean - ledsign::download::kIdleIntervalMs, worst,
                std::chrono::duration<double, std::milli>(latestTick).count());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 3;
    int ticks = 31;
    int signs = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--runs") {
            runs = std::max(0, std::atoi(argv[i + 1]));
        } else if (option == "--ticks") {
            ticks = std::max(21, std::atoi(argv[i + 1]));
        } else if (option == "--signs") {
            signs = std::clamp(std::atoi(argv[i + 1]), 2, 16);
        }
    }

    ledsign::test_support::TempDir folder;
    ledsign::test_support::TempDir locks;
    const std::filesystem::path log = folder / "sim.log";
    ledsign::test_support::SimProcess sim(folder / "COM1", {"--wire", "--log", log.string()});
    ledsign::link::SerialLink link(
        folder.Path(), locks.Path(), [](const ledsign::link::PortError& error) {
            std::fprintf(stderr, "downloader_bench: %s\n",
                         ledsign::link::DescribePortError(error).c_str());
        });
    link.OpenPort(1);
    if (!link.IsOpen()) {
        return 1;
    }
    TimingHost host;
    ledsign::download::Downloader steady(link, ledsign::download::EchoPace::Steady, host);
    ledsign::download::Downloader fast(link, ledsign::download::EchoPace::Fast, host);

    Slots full{};
    for (std::size_t n = 0; n < full.size(); ++n) {
        full[n] = {FullMessage(n * 5), static_cast<int>(n + 1), static_cast<int>(9 - n)};
    }
    const auto sleepsAlone = [](const TimingHost& h) {
        return h.sleeps * ledsign::download::kStallSleepMs / 1000.0;
    };
    const auto wireLimit = [&full](const TimingHost&) { return WireLimitSeconds(full); };

    const double empty =
        RunDownloads(steady, host, "4 empty messages", Slots{}, runs, "sleeps alone", sleepsAlone);
    const double paced = empty < 0 ? -1
                                   : RunDownloads(steady, host, "4 x 120 characters", full, runs,
                                                  "sleeps alone", sleepsAlone);
    const double quick = paced < 0 ? -1
                                   : RunDownloads(fast, host, "4 x 120 characters fast", full, runs,
                                                  "wire limit", wireLimit);
    if (quick < 0) {
        return 1;
    }
    const double many = runs > 0 ? MeasureManySigns(full, runs, signs) : 0;
    if (many < 0) {
        return 1;
    }
    if (runs > 0) {
        Verdict("steady pace against its sleeps", paced, 1.02);
        Verdict("fast pace against the wire limit", quick, 1.10);
        Verdict((std::to_string(signs) + " signs at once against one").c_str(), many, 1.2);
    }
    return MeasureIdlePeriod(steady, log, ticks) ? 0 : 1;
}
