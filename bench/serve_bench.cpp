// ledsign-serve measured against the sign simulator (a plain timing tool: each figure takes
// seconds). Four parts, each on its own service:
//
//  idle      the idle byte of every sign (4 signs) comes every 500 ms: the periods between the
//            idle bytes the simulators received (the simulators run first, with real-time
//            scheduling where the system allows it), mean and worst, quiet and while 50 clients
//            request GET /api/v1/signs as fast as they can (wrk, keep-alive) and 20 event
//            streams are open. Goal: 500 ms +- 2 ms, mean and worst.
//  download  a job of four messages of 120 characters against ledsign-send on the same
//            simulated sign (the wire time of 9600 baud) at the same pace: the time from the
//            first byte the sign got to the last echo it sent. Goal: at most 1.02 times.
//  many      100 signs in one service, all asked for at once (100 clients), against one sign:
//            from the first byte a sign got to the last echo; the service's peak memory. Goal:
//            at most twice one.
//  rate      requests per second of GET /api/v1/signs with keep-alive (wrk, 2 threads, 50
//            connections, 10 s).
//
// Usage: serve_bench [idle|download|many|rate]... [--seconds N] [--runs N]   (default: all)

#include <nlohmann/json.hpp>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "download/downloader_frames.h"
#include "support/http_client.h"
#include "support/run_program.h"
#include "support/serve_process.h"
#include "support/sim_log.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace support = ledsign::test_support;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int g_seconds = 20;
int g_runs = 3;

struct Signs {
    support::TempDir folder;
    std::vector<std::unique_ptr<support::SimProcess>> sims;
    std::vector<std::string> serveArgs;

    Signs(const int count, const std::vector<std::string>& simArgs, const bool fast) {
        for (int i = 0; i < count; ++i) {
            std::vector<std::string> args = simArgs;
            args.insert(args.end(), {"--log", Log(i).string()});
            sims.push_back(
                std::make_unique<support::SimProcess>(folder / ("sign" + std::to_string(i)), args));
            serveArgs.insert(serveArgs.end(), {"--sign", "s" + std::to_string(i) + "=" +
                                                             sims.back()->LinkPath().string()});
            if (fast) {
                serveArgs.insert(serveArgs.end(), {"--fast", "s" + std::to_string(i)});
            }
        }
    }
    fs::path Log(const int i) const { return folder / ("sign" + std::to_string(i) + ".log"); }
};

std::string FullSlotsBody() {
    json slots = json::array();
    for (int i = 0; i < 4; ++i) {
        slots.push_back(
            {{"text", ledsign::download_test::FullMessage(i)}, {"speed", 1}, {"luminance", 1}});
    }
    return json{{"slots", slots}}.dump();
}

// The rx times of the idle bytes 0xAA in a simulator's log, seconds.
std::vector<double> IdleTimes(const fs::path& log, const double from, const double to) {
    std::vector<double> times;
    for (const support::SimLogEntry& entry : support::ReadSimLog(log)) {
        if (entry.received && entry.byte == 0xAA && entry.seconds >= from && entry.seconds <= to) {
            times.push_back(entry.seconds);
        }
    }
    return times;
}

double MonotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void ReportPeriods(const char* what, const Signs& signs, const double from, const double to) {
    std::vector<double> periods;
    for (std::size_t i = 0; i < signs.sims.size(); ++i) {
        const std::vector<double> times = IdleTimes(signs.Log(static_cast<int>(i)), from, to);
        for (std::size_t n = 1; n < times.size(); ++n) {
            periods.push_back((times[n] - times[n - 1]) * 1000);
        }
    }
    if (periods.empty()) {
        std::printf("%s: no idle bytes\n", what);
        return;
    }
    const double mean =
        std::accumulate(periods.begin(), periods.end(), 0.0) / static_cast<double>(periods.size());
    double worst = 0;
    for (const double period : periods) {
        worst = std::max(worst, std::abs(period - 500));
    }
    std::printf("%s: %zu periods, mean %.3f ms, worst %.3f ms off 500 (%s)\n", what, periods.size(),
                mean, worst,
                std::abs(mean - 500) <= 2 && worst <= 2 ? "within 2 ms" : "BEYOND 2 ms");
}

void Idle() {
    Signs signs(4, {}, false);
    support::TempDir data;
    std::vector<std::string> args = signs.serveArgs;
    args.insert(args.end(), {"--max-connections", "200"});
    support::ServeProcess serve(data.Path(), args);
    std::this_thread::sleep_for(2s); // the ports open, the grid of idle bytes starts
    double from = MonotonicNow();
    std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
    ReportPeriods("idle, quiet", signs, from, MonotonicNow());

    std::vector<std::unique_ptr<support::HttpConnection>> streams;
    for (int i = 0; i < 20; ++i) {
        streams.push_back(std::make_unique<support::HttpConnection>(serve.Address()));
        streams.back()->Send("GET /api/v1/events HTTP/1.1\r\nHost: " + serve.Address() +
                             "\r\n\r\n");
    }
    from = MonotonicNow();
    const support::ProgramRun load =
        support::RunProgram("wrk",
                            {"-t2", "-c50", "-d" + std::to_string(g_seconds) + "s",
                             "http://" + serve.Address() + "/api/v1/signs"},
                            std::chrono::seconds(g_seconds + 60));
    const double to = MonotonicNow();
    std::smatch rate;
    std::regex_search(load.output, rate, std::regex("Requests/sec:\\s*([0-9.]+)"));
    std::printf("load: 50 clients (wrk) at %s requests/s, 20 event streams\n",
                rate.size() > 1 ? rate[1].str().c_str() : "?");
    ReportPeriods("idle, under load", signs, from, to);
}

// From the first byte the sign got to the last byte it sent, seconds.
double LineTime(const fs::path& log, const double after) {
    double first = -1;
    double last = -1;
    for (const support::SimLogEntry& entry : support::ReadSimLog(log)) {
        if (entry.seconds < after || entry.byte == 0xAA) {
            continue;
        }
        if (first < 0 && entry.received) {
            first = entry.seconds;
        }
        if (!entry.received) {
            last = entry.seconds;
        }
    }
    return last - first;
}

void Download() {
    for (const bool fast : {true, false}) {
        const int runs = fast ? g_runs : 1;
        Signs signs(1, {"--wire"}, fast);
        support::TempDir data;
        std::vector<double> serveTimes;
        std::vector<double> sendTimes;
        for (int run = 0; run < runs; ++run) {
            {
                support::ServeProcess serve(data.Path(), signs.serveArgs);
                const double after = MonotonicNow();
                const support::HttpResponse answer = support::HttpRequest(
                    serve.Address(), "PUT", "/api/v1/signs/s0/slots?wait=120", FullSlotsBody());
                if (answer.status != 200 || answer.body.find("delivered") == std::string::npos) {
                    std::printf("the job failed: %s\n", answer.body.c_str());
                    return;
                }
                serveTimes.push_back(LineTime(signs.Log(0), after));
            }
            const double after = MonotonicNow();
            std::vector<std::string> args{"-q", "--test-lock-folder",
                                          (data.Path() / "locks").string(), "-p",
                                          signs.sims[0]->LinkPath().string()};
            if (fast) {
                args.push_back("--fast");
            }
            for (int i = 0; i < 4; ++i) {
                args.push_back(ledsign::download_test::FullMessage(i));
            }
            const support::ProgramRun sent = support::RunProgram(LEDSIGN_SEND_PATH, args, 120s);
            if (sent.status != 0) {
                std::printf("ledsign-send failed: %s\n", sent.errors.c_str());
                return;
            }
            sendTimes.push_back(LineTime(signs.Log(0), after));
        }
        const double serve = *std::min_element(serveTimes.begin(), serveTimes.end());
        const double send = *std::min_element(sendTimes.begin(), sendTimes.end());
        std::printf("download, %s pace, best of %d: service %.3f s, ledsign-send %.3f s: %.3f "
                    "times (goal 1.02)\n",
                    fast ? "fast" : "steady", runs, serve, send, serve / send);
    }
}

long PeakKilobytes(const pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// All signs' jobs asked for at once: from the first byte a sign got to the last echo, seconds.
double AllAtOnce(const int count, long& peak) {
    Signs signs(count, {"--wire"}, true);
    support::TempDir data;
    std::vector<std::string> args = signs.serveArgs;
    args.insert(args.end(), {"--max-connections", "300"});
    support::ServeProcess serve(data.Path(), args);
    // Every port open first, as a running service has them.
    for (;;) {
        const json state =
            json::parse(support::HttpRequest(serve.Address(), "GET", "/api/v1/signs").body);
        if (std::ranges::all_of(state["signs"],
                                [](const json& sign) { return sign["port_state"] == "open"; })) {
            break;
        }
    }
    // Asked for all at once, each on a connection of its own, as many clients would.
    const std::string body = FullSlotsBody();
    std::vector<std::uint64_t> ids(static_cast<std::size_t>(count));
    const double after = MonotonicNow();
    {
        std::vector<std::jthread> clients;
        for (int i = 0; i < count; ++i) {
            clients.emplace_back([&, i] {
                const support::HttpResponse answer = support::HttpRequest(
                    serve.Address(), "PUT", "/api/v1/signs/s" + std::to_string(i) + "/slots", body);
                ids[static_cast<std::size_t>(i)] =
                    json::parse(answer.body)["id"].get<std::uint64_t>();
            });
        }
    }
    for (const std::uint64_t id : ids) {
        const json job =
            json::parse(support::HttpRequest(serve.Address(), "GET",
                                             "/api/v1/jobs/" + std::to_string(id) + "?wait=120")
                            .body);
        if (job["state"] != "delivered") {
            std::printf("job %llu: %s\n", static_cast<unsigned long long>(id), job.dump().c_str());
        }
    }
    // From the first byte any sign got to the last echo any sign sent.
    double first = 1e300;
    double last = 0;
    for (int i = 0; i < count; ++i) {
        for (const support::SimLogEntry& entry : support::ReadSimLog(signs.Log(i))) {
            if (entry.seconds < after || entry.byte == 0xAA) {
                continue;
            }
            if (entry.received) {
                first = std::min(first, entry.seconds);
            } else {
                last = std::max(last, entry.seconds);
            }
        }
    }
    peak = PeakKilobytes(serve.Pid());
    return last - first;
}

void Many() {
    for (int run = 0; run < g_runs; ++run) {
        long peakOne = 0;
        long peakMany = 0;
        const double one = AllAtOnce(1, peakOne);
        const double many = AllAtOnce(100, peakMany);
        std::printf("100 signs at once: %.3f s against one sign %.3f s: %.2f times (goal 2); peak "
                    "memory %.1f MiB "
                    "(one sign: %.1f MiB)\n",
                    many, one, many / one, static_cast<double>(peakMany) / 1024,
                    static_cast<double>(peakOne) / 1024);
    }
}

void Rate() {
    Signs signs(4, {}, false);
    support::TempDir data;
    std::vector<std::string> args = signs.serveArgs;
    support::ServeProcess serve(data.Path(), args);
    for (int run = 0; run < g_runs; ++run) {
        const support::ProgramRun load = support::RunProgram(
            "wrk", {"-t2", "-c50", "-d10s", "http://" + serve.Address() + "/api/v1/signs"}, 80s);
        std::smatch rate;
        std::regex_search(load.output, rate, std::regex("Requests/sec:\\s*([0-9.]+)"));
        std::smatch latency;
        std::regex_search(load.output, latency, std::regex("Latency\\s+(\\S+)"));
        std::printf("GET /api/v1/signs (4 signs), keep-alive, 50 connections: %s requests/s, mean "
                    "latency %s\n",
                    rate.size() > 1 ? rate[1].str().c_str() : "?",
                    latency.size() > 1 ? latency[1].str().c_str() : "?");
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> parts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            g_seconds = std::atoi(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            g_runs = std::atoi(argv[++i]);
        } else {
            parts.push_back(arg);
        }
    }
    if (parts.empty()) {
        parts = {"idle", "download", "many", "rate"};
    }
    for (const std::string& part : parts) {
        if (part == "idle") {
            Idle();
        } else if (part == "download") {
            Download();
        } else if (part == "many") {
            Many();
        } else if (part == "rate") {
            Rate();
        } else {
            std::fprintf(
                stderr,
                "usage: serve_bench [idle|download|many|rate]... [--seconds N] [--runs N]\n");
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
