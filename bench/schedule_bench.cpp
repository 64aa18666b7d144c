// The scheduler's overhead: 100 signs with 50 entries each (windows on various days and
// hours, ranges over the new year, priorities, one-offs), driven as the service drives them,
// one tick a minute, through a week with a change of the clocks. Reports the processor time
// per minute of the week for all signs, what working out a sign afresh and listing its next
// ten runs cost, and the memory the autopilots hold.
// Run: schedule_bench [--signs N] [--entries N] [--days N]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "schedule/autopilot.h"
#include "schedule/schedule_json.h"
#include "schedule/zone_files.h"

namespace {

using namespace ledsign::schedule;

double ProcessorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string Time(const int minutes) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60 % 24, minutes % 60);
    return text;
}

// A sign's schedule: mostly windows, some over midnight, some in date ranges, a few one-offs.
std::string ScheduleFor(const int sign, const int entries) {
    static const char* const kDays[] = {"\"mon\"", "\"tue\"", "\"wed\"", "\"thu\"",
                                        "\"fri\"", "\"sat\"", "\"sun\""};
    std::string body = R"({"default": "CLOSED", "entries": [)";
    for (int i = 0; i < entries; ++i) {
        const int seed = sign * 131 + i * 37;
        std::string entry = "{\"name\": \"e" + std::to_string(i) + "\", \"preset\": \"P" +
                            std::to_string(i % 7) + "\", \"priority\": " + std::to_string(seed % 5);
        if (i % 10 == 9) {
            entry += ", \"once\": \"2025-03-" + std::to_string(24 + seed % 7) + "T" +
                     Time(seed % 1440) + "\"";
        } else {
            const int start = (seed * 7) % 1440;
            const int length = 15 + seed % 600;
            entry += ", \"start\": \"" + Time(start) + "\", \"end\": \"" +
                     Time((start + length) % 1440) + "\", \"days\": [" + kDays[seed % 7] + ", " +
                     kDays[(seed + 2) % 7] + ", " + kDays[(seed + 4) % 7] + "]";
            if (i % 4 == 0) {
                entry += ", \"from\": \"12-01\", \"to\": \"04-30\"";
            }
        }
        body += entry + "}" + (i + 1 < entries ? ", " : "");
    }
    return body + "]}";
}

} // namespace

int main(int argc, char** argv) {
    int signs = 100;
    int entries = 50;
    int days = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (option == "--signs") {
            signs = value;
        } else if (option == "--entries") {
            entries = value;
        } else if (option == "--days") {
            days = value;
        }
    }
    ZoneLoad zone = LoadZone(DefaultZoneFolder(), "Europe/Berlin");
    if (!zone.zone) {
        std::fprintf(stderr, "schedule_bench: %s\n", zone.problem.c_str());
        return 1;
    }
    const PresetLookup presets = [](std::string_view name) -> std::optional<Slots> {
        Slots slots{};
        slots[0].text = std::string(name);
        return slots;
    };

    const long kilobytesBefore = PeakKilobytes();
    std::vector<Autopilot> pilots;
    pilots.reserve(static_cast<std::size_t>(signs));
    for (int sign = 0; sign < signs; ++sign) {
        const ScheduleParse parse = ParseScheduleJson(ScheduleFor(sign, entries));
        if (!parse.schedule) {
            std::fprintf(stderr, "schedule_bench: %s\n",
                         DescribeProblem(parse.problems[0]).c_str());
            return 1;
        }
        pilots.emplace_back(Timetable(*parse.schedule, *zone.zone));
    }
    const long kilobytesAfter = PeakKilobytes();

    // Monday 24 March 2025, 00:00 in Berlin; the clocks spring forward on Sunday.
    const Instant start = zone.zone->Resolve(
        WallTime(std::chrono::local_days(std::chrono::year(2025) / std::chrono::March / 24)));
    const auto steadyStart = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
    std::size_t actions = 0;
    const int minutes = days * 24 * 60;

    // The first tick of each sign works out what shows afresh.
    double before = ProcessorSeconds();
    for (Autopilot& pilot : pilots) {
        actions += pilot.Tick({start, steadyStart}, presets).action.has_value();
    }
    const double firstTicks = ProcessorSeconds() - before;

    before = ProcessorSeconds();
    for (int minute = 1; minute <= minutes; ++minute) {
        const ClockReading now{start + std::chrono::minutes(minute),
                               steadyStart + std::chrono::minutes(minute)};
        for (Autopilot& pilot : pilots) {
            actions += pilot.Tick(now, presets).action.has_value();
        }
    }
    const double week = ProcessorSeconds() - before;

    before = ProcessorSeconds();
    std::size_t listed = 0;
    for (const Autopilot& pilot : pilots) {
        listed += pilot.NextRuns(start, 10).size();
    }
    const double nextTen = ProcessorSeconds() - before;

    std::printf("%d signs, %d entries each, %d days (%d minutes), one tick a minute\n", signs,
                entries, days, minutes);
    std::printf("  processor time per minute, all signs: %.1f us (%.4f %% of one core)\n",
                week / minutes * 1e6, week / minutes / 60 * 100);
    std::printf("  runs that sent something: %zu (%.1f per sign a day)\n", actions,
                static_cast<double>(actions) / signs / days);
    std::printf("  working out what shows afresh (start, restart, clock step): %.1f us a sign\n",
                firstTicks / signs * 1e6);
    std::printf("  the next ten runs (schedule/next?count=10): %.1f us a sign (%zu listed)\n",
                nextTen / signs * 1e6, listed);
    std::printf("  memory of the autopilots: peak resident set grew by %ld KiB (%.1f KiB a sign)\n",
                kilobytesAfter - kilobytesBefore,
                static_cast<double>(kilobytesAfter - kilobytesBefore) / signs);
    return 0;
}
