#include <gtest/gtest.h>

#include <sstream>

#include "schedule/autopilot.h"
#include "schedule/schedule_json.h"
#include "zone_fixture.h"

namespace ledsign::schedule {
namespace {

using namespace std::chrono_literals;
using testing::Wall;

// One step of a sign's day, as the service lives it:
//   "tick W"      the service's timer runs out at wall time W ("...Z": W is UTC), the steady
//                 clock having moved as far as the wall clock
//   "set W"       the wall clock is set to W (the steady clock moves a second), then a tick
//   "restart"     the service starts again with the state it kept; the next tick is its first
//   "notice P M TEXT"  a notice of priority P for M minutes, posted now, then a tick
//   "fail"        the job of the last action failed
//   "replace"     the schedule is replaced by the scenario's second one, then a tick
// and what the tick asks to send: "SOURCE TEXT" (TEXT is slot 1), or "-" for nothing; and a
// part of what it reports, if anything.
struct Step {
    const char* command;
    const char* expect = "-";
    const char* report = "";
};

struct Scenario {
    const char* name;
    const char* schedule; // JSON
    std::vector<Step> steps;
    const char* replacement = "{}";
};

std::ostream& operator<<(std::ostream& out, const Scenario& scenario) {
    return out << scenario.name;
}

Slots Showing(const std::string& text) {
    Slots slots{};
    slots[0].text = text;
    return slots;
}

// Every preset shows its own name in slot 1.
std::optional<Slots> Preset(const std::string_view name) {
    if (name == "GONE") {
        return std::nullopt;
    }
    return Showing(std::string(name));
}

class SignDay : public ::testing::TestWithParam<Scenario> {};

TEST_P(SignDay, RunsAsScheduled) {
    const Scenario& scenario = GetParam();
    const ScheduleParse parse = ParseScheduleJson(scenario.schedule);
    ASSERT_TRUE(parse.schedule) << DescribeProblem(parse.problems.front());
    ZoneLoad load = ZoneOf(*parse.schedule, testing::ZoneFolder());
    ASSERT_TRUE(load.zone) << load.problem;
    const TimeZone zone = *load.zone;
    const auto make = [&](OneOffLedger ledger, NoticeBoard notices,
                          std::optional<ShownBefore> before) {
        return Autopilot(Timetable(*parse.schedule, zone), std::move(ledger), std::move(notices),
                         std::move(before));
    };
    Autopilot pilot = make({}, {}, std::nullopt);
    ClockReading clock{Instant{}, std::chrono::steady_clock::time_point{} + 1000h};
    bool started = false;
    Slots onSign{};
    const auto at = [&](std::string text) {
        if (text.ends_with('Z')) {
            text.pop_back();
            return testing::Utc(text);
        }
        return zone.Resolve(Wall(text));
    };
    for (const Step& step : scenario.steps) {
        SCOPED_TRACE(step.command);
        std::istringstream words(step.command);
        std::string verb;
        words >> verb;
        std::string rest;
        std::getline(words >> std::ws, rest);
        if (verb == "restart") {
            pilot = make(pilot.Ledger(), pilot.Notices(), pilot.Before());
            continue;
        }
        if (verb == "fail") {
            pilot.RunFailed(clock);
            continue;
        }
        if (verb == "tick" || verb == "set") {
            const Instant wall = at(rest);
            const auto moved = verb == "set" || !started ? std::chrono::steady_clock::duration(1s)
                                                         : wall - clock.wall;
            clock = {wall, clock.steady + moved};
            started = true;
        } else if (verb == "replace") {
            const ScheduleParse replacement = ParseScheduleJson(scenario.replacement);
            ASSERT_TRUE(replacement.schedule) << DescribeProblem(replacement.problems.front());
            pilot.Replace(Timetable(*replacement.schedule, zone));
        } else if (verb == "notice") {
            std::istringstream parts(rest);
            NoticeRequest request;
            int minutes = 0;
            std::string text;
            parts >> request.priority >> minutes >> text;
            request.slots = Showing(text);
            request.duration = std::chrono::minutes(minutes);
            pilot.PostNotice(request, clock, onSign);
        } else {
            FAIL() << "no such step";
        }
        const TickResult result = pilot.Tick(clock, Preset);
        std::string got = "-";
        if (result.action) {
            got = result.action->source + " " +
                  (result.action->slots ? (*result.action->slots)[0].text
                                        : "!" + result.action->problem);
            if (result.action->slots) {
                onSign = *result.action->slots;
            }
        }
        EXPECT_EQ(got, step.expect);
        std::string reports;
        for (const std::string& report : result.reports) {
            reports += report + "\n";
        }
        if (*step.report == '\0') {
            EXPECT_EQ(reports, "");
        } else {
            EXPECT_NE(reports.find(step.report), std::string::npos) << reports;
        }
        // The service never waits longer than a minute, nor past the next change.
        EXPECT_LE(pilot.WakeIn(clock), std::chrono::steady_clock::duration(1min));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, SignDay,
    ::testing::Values(
        // 02:30 does not exist on 30 March 2025 in Berlin: the window opens at 03:00.
        Scenario{"SpringForwardGap",
                 R"({"time_zone": "Europe/Berlin", "default": "CLOSED", "entries": [
                     {"name": "early", "preset": "OPEN", "start": "02:30", "end": "04:00"}]})",
                 {{"tick 2025-03-29 12:00", "schedule CLOSED"},
                  {"tick 2025-03-30 01:59"},
                  {"tick 2025-03-30 03:00", "schedule:early OPEN"},
                  {"tick 2025-03-30 04:00", "schedule:early CLOSED"}}},
        // 02:30 comes twice on 26 October 2025 in Berlin: the window opens once, the first.
        Scenario{"RepeatedHour",
                 R"({"time_zone": "Europe/Berlin", "default": "CLOSED", "entries": [
                     {"name": "late", "preset": "OPEN", "start": "02:30", "end": "02:45"}]})",
                 {{"tick 2025-10-26 00:20Z", "schedule CLOSED"},
                  {"tick 2025-10-26 00:30Z", "schedule:late OPEN"},
                  {"tick 2025-10-26 00:45Z", "schedule:late CLOSED"},
                  {"tick 2025-10-26 01:30Z"},
                  {"tick 2025-10-26 01:45Z"}}},
        // Friday night to Saturday morning belongs to Friday: Thursday's night is not on.
        Scenario{"WindowOverMidnight",
                 R"({"time_zone": "Australia/Sydney", "default": "CLOSED", "entries": [
                     {"name": "night", "preset": "NIGHT", "days": ["fri"],
                      "start": "22:00", "end": "06:00"}]})",
                 {{"tick 2025-06-13 01:00", "schedule CLOSED"},
                  {"tick 2025-06-13 22:00", "schedule:night NIGHT"},
                  {"tick 2025-06-14 01:00"},
                  {"tick 2025-06-14 06:00", "schedule:night CLOSED"},
                  {"tick 2025-06-14 22:00"}}},
        // A range from 20 December to 6 January, every year, outranks the daily window.
        Scenario{"DateRangeOverTheNewYear",
                 R"({"time_zone": "America/Santiago", "entries": [
                     {"name": "open", "preset": "OPEN", "start": "09:00", "end": "18:00"},
                     {"name": "xmas", "preset": "XMAS", "start": "09:00", "end": "18:00",
                      "from": "12-20", "to": "01-06", "priority": 10}]})",
                 {{"tick 2025-12-19 10:00", "schedule:open OPEN"},
                  {"tick 2025-12-19 18:00"},
                  {"tick 2025-12-20 09:00", "schedule:xmas XMAS"},
                  {"tick 2026-01-06 09:00", "schedule:xmas XMAS"},
                  {"tick 2026-01-06 10:00"},
                  {"tick 2026-01-07 09:00", "schedule:open OPEN"}}},
        // The higher priority shows; of equal ones the later begun; an end names its window.
        Scenario{"Priorities",
                 R"({"time_zone": "Europe/Berlin", "default": "CLOSED", "entries": [
                     {"name": "open", "preset": "OPEN", "start": "09:00", "end": "18:00"},
                     {"name": "lunch", "preset": "LUNCH", "start": "12:00", "end": "13:00"},
                     {"name": "sale", "preset": "SALE", "start": "11:00", "end": "12:30",
                      "priority": 5}]})",
                 {{"tick 2025-05-06 08:00", "schedule CLOSED"},
                  {"tick 2025-05-06 09:00", "schedule:open OPEN"},
                  {"tick 2025-05-06 11:00", "schedule:sale SALE"},
                  {"tick 2025-05-06 12:00"},
                  {"tick 2025-05-06 12:30", "schedule:sale LUNCH"},
                  {"tick 2025-05-06 13:00", "schedule:lunch OPEN"},
                  {"tick 2025-05-06 18:00", "schedule:open CLOSED"}}},
        // A restart inside a window sends the window again (the sign may have lost it), and a
        // restart after a one-off ran keeps it, without running it again.
        Scenario{"RestartInsideAWindow",
                 R"({"time_zone": "Europe/Berlin", "default": "CLOSED", "entries": [
                     {"name": "open", "preset": "OPEN", "start": "09:00", "end": "18:00"},
                     {"name": "party", "preset": "PARTY", "once": "2025-05-06T10:00"}]})",
                 {{"tick 2025-05-06 09:30", "schedule:open OPEN"},
                  {"tick 2025-05-06 10:00", "schedule:party PARTY"},
                  {"restart"},
                  {"tick 2025-05-06 10:30", "schedule:party PARTY"},
                  {"tick 2025-05-06 18:00", "schedule:party CLOSED"},
                  {"restart"},
                  {"tick 2025-05-06 18:05", "schedule CLOSED"}}},
        Scenario{"OneOffMissedBy30Seconds",
                 R"({"time_zone": "Australia/Sydney", "default": "CLOSED", "entries": [
                     {"name": "party", "preset": "PARTY", "once": "2025-03-14T20:00"}]})",
                 {{"tick 2025-03-14 19:59", "schedule CLOSED"},
                  {"restart"},
                  {"tick 2025-03-14 20:00:30", "schedule:party PARTY"},
                  {"tick 2025-03-14 20:10"}}},
        Scenario{"OneOffMissedBy10Minutes",
                 R"({"time_zone": "Australia/Sydney", "default": "CLOSED", "entries": [
                     {"name": "party", "preset": "PARTY", "once": "2025-03-14T20:00"}]})",
                 {{"tick 2025-03-14 19:59", "schedule CLOSED"},
                  {"restart"},
                  {"tick 2025-03-14 20:10", "schedule CLOSED", "one-off 'party'"},
                  {"restart"},
                  {"tick 2025-03-14 20:11", "schedule CLOSED"}}},
        // Set back an hour: the window that had ended is open again, and a one-off that ran
        // does not run twice.
        Scenario{"ClockStepBack",
                 R"({"time_zone": "Europe/Berlin", "default": "CLOSED", "entries": [
                     {"name": "open", "preset": "OPEN", "start": "09:00", "end": "18:00"},
                     {"name": "party", "preset": "PARTY", "once": "2025-05-06T20:00"}]})",
                 {{"tick 2025-05-06 17:59", "schedule:open OPEN"},
                  {"tick 2025-05-06 18:00", "schedule:open CLOSED"},
                  {"set 2025-05-06 17:00", "schedule:open OPEN"},
                  {"tick 2025-05-06 18:00", "schedule:open CLOSED"},
                  {"tick 2025-05-06 20:00", "schedule:party PARTY"},
                  {"set 2025-05-06 19:50", "schedule CLOSED"},
                  {"tick 2025-05-06 20:00"},
                  {"tick 2025-05-06 20:05"}}},
        // Set forward: what shows is worked out at once; a one-off jumped over by 30 s still
        // runs, one jumped over by 10 minutes is reported.
        Scenario{"ClockStepForward",
                 R"({"time_zone": "America/Santiago", "default": "CLOSED", "entries": [
                     {"name": "open", "preset": "OPEN", "start": "09:00", "end": "18:00"},
                     {"name": "party", "preset": "PARTY", "once": "2025-05-06T20:00"},
                     {"name": "film", "preset": "FILM", "once": "2025-05-06T22:00"}]})",
                 {{"tick 2025-05-06 08:00", "schedule CLOSED"},
                  {"set 2025-05-06 10:00", "schedule:open OPEN"},
                  {"tick 2025-05-06 19:59:50", "schedule:open CLOSED"},
                  {"set 2025-05-06 20:00:20", "schedule:party PARTY"},
                  {"tick 2025-05-06 21:59"},
                  {"set 2025-05-06 22:10", "schedule:party PARTY", "one-off 'film'"}}},
        // A higher notice pre-empts, the lower one shows what is left of its time, and then
        // the sign shows what it showed before; a lower notice waits its turn, and has its
        // whole time then.
        Scenario{"NoticesPreemptAndWait",
                 R"({"time_zone": "Europe/Berlin", "default": "CLOSED", "entries": []})",
                 {{"tick 2025-05-06 10:00", "schedule CLOSED"},
                  {"notice 0 15 SOON", "notice SOON"},
                  {"tick 2025-05-06 10:05"},
                  {"notice 5 5 FIRE", "notice FIRE"},
                  {"tick 2025-05-06 10:10", "notice SOON"},
                  {"tick 2025-05-06 10:15", "notice CLOSED"},
                  {"tick 2025-05-06 10:20"},
                  {"notice 5 10 ALARM", "notice ALARM"},
                  {"tick 2025-05-06 10:21"},
                  {"notice 0 5 LATER"},
                  {"tick 2025-05-06 10:30", "notice LATER"},
                  {"tick 2025-05-06 10:34"},
                  {"tick 2025-05-06 10:35", "notice CLOSED"}}},
        // A notice over the end of a window: afterwards the schedule's choice, not what
        // showed before.
        Scenario{"NoticeOverAWindowsEnd",
                 R"({"time_zone": "Europe/Berlin", "default": "CLOSED", "entries": [
                     {"name": "open", "preset": "OPEN", "start": "09:00", "end": "18:00"}]})",
                 {{"tick 2025-05-06 17:50", "schedule:open OPEN"},
                  {"notice 0 30 SALE", "notice SALE"},
                  {"tick 2025-05-06 18:00"},
                  {"tick 2025-05-06 18:20", "schedule CLOSED"}}},
        // A failed run is tried again at the next minute while it holds; a missing preset is a
        // failed run too.
        Scenario{"FailedRunsAreTriedAgain",
                 R"({"time_zone": "Europe/Berlin", "entries": [
                     {"name": "open", "preset": "OPEN", "start": "09:00", "end": "18:00"},
                     {"name": "gone", "preset": "GONE", "start": "18:00", "end": "19:00"}]})",
                 {{"tick 2025-05-06 09:00", "schedule:open OPEN"},
                  {"fail"},
                  {"tick 2025-05-06 09:00:30"},
                  {"tick 2025-05-06 09:01", "schedule:open OPEN"},
                  {"tick 2025-05-06 18:00", "schedule:gone !preset 'GONE' does not exist"},
                  {"fail"},
                  {"tick 2025-05-06 18:01", "schedule:gone !preset 'GONE' does not exist"},
                  {"tick 2025-05-06 19:00"}}},
        // A new schedule is worked out at once; one-offs that ran and are still in it stay run.
        Scenario{"ScheduleReplaced",
                 R"({"time_zone": "Europe/Berlin", "entries": [
                     {"name": "open", "preset": "OPEN", "start": "09:00", "end": "18:00"},
                     {"name": "party", "preset": "PARTY", "once": "2025-05-06T09:30"},
                     {"name": "b", "preset": "B", "start": "10:00", "end": "11:00"},
                     {"name": "c", "preset": "C", "start": "10:00", "end": "11:00"}]})",
                 {{"tick 2025-05-06 09:00", "schedule:open OPEN"},
                  {"tick 2025-05-06 09:30", "schedule:party PARTY"},
                  {"replace", "schedule:party PARTY"},
                  {"tick 2025-05-06 11:00", "schedule:noon NOON"},
                  {"tick 2025-05-06 12:00", "schedule:noon CLOSED"},
                  {"tick 2025-05-06 13:00", "schedule:late LATE"}},
                 R"({"time_zone": "Europe/Berlin", "default": "CLOSED", "entries": [
                     {"name": "party", "preset": "PARTY", "once": "2025-05-06T09:30"},
                     {"name": "noon", "preset": "NOON", "start": "11:00", "end": "12:00",
                      "priority": -1},
                     {"name": "late", "preset": "LATE", "start": "13:00", "end": "20:00"}]})"}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

} // namespace
} // namespace ledsign::schedule
