// The readers of the schedule's outside bytes: a schedule as JSON (a client's PUT) and as TOML
// (the configuration file), the presets file, the autopilot's state file, a zone file and a
// rule in TZ's form. The first byte picks the reader, the rest is its input. What one reads,
// it writes in a form it reads again the same; a zone or a schedule it takes can be asked
// anything without fault.

#include <toml++/toml.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "schedule/presets.h"
#include "schedule/schedule_json.h"
#include "schedule/schedule_toml.h"
#include "schedule/state_file.h"
#include "schedule/time_zone.h"
#include "schedule/timetable.h"

namespace {

using namespace ledsign::schedule;

const Instant kSomeMoment{std::chrono::seconds(1741978800)}; // March 2025

void CheckSchedule(const ScheduleParse& parse) {
    FUZZ_CHECK(parse.schedule.has_value() == parse.problems.empty());
    if (!parse.schedule) {
        for (const ScheduleProblem& problem : parse.problems) {
            FUZZ_CHECK(!DescribeProblem(problem).empty());
        }
        return;
    }
    const std::string written = ScheduleJson(*parse.schedule);
    const ScheduleParse again = ParseScheduleJson(written);
    FUZZ_CHECK(again.schedule.has_value());
    FUZZ_CHECK(ScheduleJson(*again.schedule) == written);
    // A few entries are enough to walk the rules; many would only make each run slow.
    if (parse.schedule->entries.size() <= 4) {
        const Timetable table(*parse.schedule, TimeZone::Utc());
        const OneOffLedger ledger;
        const Choice choice = table.ChoiceAt(kSomeMoment, ledger);
        FUZZ_CHECK(choice.entry >= kNoEntry &&
                   choice.entry < static_cast<int>(parse.schedule->entries.size()));
        Instant last = kSomeMoment;
        for (const Run& run : table.NextRuns(kSomeMoment, 3, ledger)) {
            FUZZ_CHECK(run.at > last);
            last = run.at;
        }
    }
}

void CheckZone(const TimeZone& zone) {
    for (const std::int64_t seconds : {std::int64_t{-5000000000}, std::int64_t{0},
                                       std::int64_t{1741978800}, std::int64_t{4102444800}}) {
        const Instant at{std::chrono::seconds(seconds)};
        const OffsetSeconds offset = zone.OffsetAt(at);
        FUZZ_CHECK(offset <= std::chrono::hours(26) && offset >= -std::chrono::hours(26));
        const TimeZone::Reading reading = zone.Read(zone.ToWall(at));
        FUZZ_CHECK(reading.first <= at + std::chrono::hours(52));
        if (const std::optional<Instant> next = zone.NextChange(at)) {
            FUZZ_CHECK(*next > at);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
    case 0:
        CheckSchedule(ParseScheduleJson(bytes));
        break;
    case 1: {
        // toml++ 3.3 (Debian 12) reaches __builtin_unreachable() when it asks whether a
        // character beyond ASCII outside a string is white space ("a = 1\n\u00a1"): a fault of
        // the library's parser, before any of ours runs, so such inputs are left out here.
        if (std::ranges::any_of(bytes, [](const char c) { return (c & 0x80) != 0; })) {
            return 0;
        }
        toml::table table;
        try {
            table = toml::parse(bytes);
        } catch (const toml::parse_error&) {
            return 0;
        }
        if (const toml::node* schedule = table.get("schedule")) {
            CheckSchedule(ParseScheduleToml(*schedule));
        }
        break;
    }
    case 2: {
        const PresetsParse parse = ParsePresetsFile(bytes);
        if (!parse.problem) {
            const std::string written = FormatPresetsFile(parse.presets);
            const PresetsParse again = ParsePresetsFile(written);
            FUZZ_CHECK(!again.problem);
            FUZZ_CHECK(FormatPresetsFile(again.presets) == written);
        }
        break;
    }
    case 3: {
        const StateParse parse = ParseStateFile(bytes);
        if (!parse.problem) {
            const std::string written = FormatStateFile(parse.state);
            const StateParse again = ParseStateFile(written);
            FUZZ_CHECK(!again.problem);
            FUZZ_CHECK(FormatStateFile(again.state) == written);
        }
        break;
    }
    case 4: {
        std::string problem;
        if (const std::optional<TimeZone> zone = TimeZone::FromZoneFile("fuzz", bytes, problem)) {
            CheckZone(*zone);
        } else {
            FUZZ_CHECK(!problem.empty());
        }
        break;
    }
    case 5: {
        std::string problem;
        if (const std::optional<TimeZone> zone = TimeZone::FromRule(bytes, problem)) {
            CheckZone(*zone);
        } else {
            FUZZ_CHECK(!problem.empty());
        }
        break;
    }
    }
    return 0;
}
