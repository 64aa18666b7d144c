// Four messages of 120 characters downloaded to the sign simulator with its 9600-baud wire
// time on: straight on its pseudo-terminal, and the same through a real ser2net (chardelay
// off, as the README advises) as a raw TCP port (socket://) and as a Telnet COM port
// (rfc2217://), each at both paces. Goal: at the fast pace the network takes at most 1.3
// times as long as the pseudo-terminal. The lines take turns run by run, so a busy moment of
// the machine falls on all of them alike; each line has a simulator (and ser2net) of its own
// and one connection for all its runs, as a sign would.
//
// Usage: network_bench [--runs N]   (default 5)

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/downloader.h"
#include "download/downloader_frames.h"
#include "download/sleeping_observer.h"
#include "link/serial_link.h"
#include "support/ser2net_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Slots = std::array<ledsign::signtext::MessageSlot, ledsign::signtext::kDownloadSlotCount>;

constexpr double kGoal = 1.3;

// Four full messages, as the download benchmark sends them.
Slots FullSlots() {
    Slots slots{};
    for (std::size_t n = 0; n < slots.size(); ++n) {
        slots[n] = {ledsign::download_test::FullMessage(n * 5), static_cast<int>(n + 1),
                    static_cast<int>(9 - n)};
    }
    return slots;
}

enum class Kind { Pty, RawTcp, Rfc2217 };

// One way to the sign, opened once for all its downloads.
struct Line {
    Kind kind;
    const char* name;
    ledsign::test_support::TempDir folder;
    std::unique_ptr<ledsign::test_support::SimProcess> sim;
    std::optional<ledsign::test_support::Ser2netProcess> server;
    std::unique_ptr<ledsign::link::SerialLink> link;
    std::array<std::vector<double>, 2> seconds; // by pace: steady, fast
};

std::unique_ptr<Line> OpenLine(const Kind kind, const char* name) {
    auto line = std::make_unique<Line>();
    line->kind = kind;
    line->name = name;
    line->sim = std::make_unique<ledsign::test_support::SimProcess>(
        line->folder / "sign", std::vector<std::string>{"--wire"});
    line->link = std::make_unique<ledsign::link::SerialLink>(
        line->folder.Path(), line->folder.Path(), [](const ledsign::link::PortError& error) {
            std::fprintf(stderr, "network_bench: %s\n",
                         ledsign::link::DescribePortError(error).c_str());
        });
    if (kind == Kind::Pty) {
        line->link->OpenDevice(line->sim->PtyPath());
    } else {
        line->server.emplace(line->sim->PtyPath());
        line->link->OpenUrl(kind == Kind::RawTcp ? line->server->RawUrl()
                                                 : line->server->TelnetUrl());
    }
    return line->link->IsOpen() ? std::move(line) : nullptr;
}

double Median(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string_view(argv[i]) == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    std::vector<std::unique_ptr<Line>> lines;
    for (const auto& [kind, name] :
         {std::pair(Kind::Pty, "pseudo-terminal"), std::pair(Kind::RawTcp, "ser2net socket://"),
          std::pair(Kind::Rfc2217, "ser2net rfc2217://")}) {
        lines.push_back(OpenLine(kind, name));
        if (!lines.back()) {
            return 1;
        }
    }

    ledsign::download_test::SleepingObserver watch;
    const ledsign::signtext::DownloadFrames frames = ledsign::download_test::FramesOf(FullSlots());
    constexpr std::array<ledsign::download::EchoPace, 2> kPaces{ledsign::download::EchoPace::Steady,
                                                                ledsign::download::EchoPace::Fast};
    for (int run = 1; run <= runs; ++run) {
        for (std::size_t pace = 0; pace < kPaces.size(); ++pace) {
            for (const std::unique_ptr<Line>& line : lines) {
                ledsign::download::Downloader downloader(*line->link, kPaces[pace], watch);
                const Clock::time_point start = Clock::now();
                const ledsign::download::DownloadOutcome outcome =
                    downloader.Download(frames, &watch);
                const double wall = std::chrono::duration<double>(Clock::now() - start).count();
                if (!outcome.ok()) {
                    std::fprintf(stderr, "network_bench: %s: stopped at frame %d byte %d\n",
                                 line->name, outcome.frame, outcome.position);
                    return 1;
                }
                line->seconds[pace].push_back(wall);
            }
        }
    }

    std::printf("4 x 120 characters, wire time of 9600 baud, %d runs each (seconds)\n", runs);
    std::printf("%-20s %-7s %8s %8s %8s %8s\n", "line", "pace", "min", "median", "max", "ratio");
    bool met = true;
    for (std::size_t pace = 0; pace < kPaces.size(); ++pace) {
        const double base = Median(lines.front()->seconds[pace]);
        for (const std::unique_ptr<Line>& line : lines) {
            const std::vector<double>& times = line->seconds[pace];
            const double ratio = Median(times) / base;
            std::printf("%-20s %-7s %8.3f %8.3f %8.3f %8.3f\n", line->name,
                        pace == 0 ? "steady" : "fast", *std::ranges::min_element(times),
                        Median(times), *std::ranges::max_element(times), ratio);
            if (kPaces[pace] == ledsign::download::EchoPace::Fast && line->kind != Kind::Pty) {
                met = met && ratio <= kGoal;
            }
        }
    }
    std::printf("fast pace over the network against the pseudo-terminal (median): goal at most "
                "%.1f: %s\n",
                kGoal, met ? "met" : "NOT met");
    return 0;
}
