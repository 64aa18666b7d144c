#pragma once

// A schedule as JSON: what the API takes with PUT and gives with GET, and what the service
// keeps in its data folder. The shape (docs/schedules.md has the whole story):
//
//   {
//     "time_zone": "Europe/Berlin",      optional: an IANA name; the machine's zone if absent
//     "default": "CLOSED",               optional: the preset shown when no entry is
//     "entries": [
//       {"name": "open", "preset": "OPEN",
//        "days": ["mon", "tue", "wed", "thu", "fri", "sat"],   optional: every day if absent
//        "start": "09:00", "end": "18:00",                    an end at or before the start
//                                                             lies on the next day; "24:00"
//        "priority": 0},                                      optional, -1000 to 1000
//       {"name": "xmas", "slots": [{"text": "SALE", "speed": 3, "luminance": 9}, ...4...],
//        "start": "09:00", "end": "20:00",
//        "from": "12-20", "to": "01-06", "priority": 10},     every year, over the new year;
//                                                             "2025-12-20" names one year
//       {"name": "party", "preset": "PARTY", "once": "2025-03-14T20:00"}
//     ]
//   }
//
// Every entry has a name (letters, digits, '-', '_'; unique), a preset or four slots of its
// own, and either a window (start and end, perhaps days, from and to) or "once". Unknown
// members are refused, so a misspelt one is not silently ignored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/schedule.h"

namespace ledsign::schedule {

inline constexpr std::size_t kMostEntries = 500;
inline constexpr int kLowestPriority = -1000;
inline constexpr int kHighestPriority = 1000;

// One thing wrong with a schedule: in an entry (named, or "entry 3" when its name is the
// trouble), or in the schedule itself (entry empty). `line` is the entry's line in a TOML
// file, 0 for JSON.
struct ScheduleProblem {
    std::string entry;
    int line = 0;
    std::string message;
};

// "line 12: entry 'open': start must be ..." (the parts that are known).
std::string DescribeProblem(const ScheduleProblem& problem);

struct ScheduleParse {
    std::optional<Schedule> schedule; // set when there is no problem
    std::vector<ScheduleProblem> problems;
    // What cleaning changed, for a person: "entry 'xmas' slot 1: dropped 'é' (U+00E9)".
    std::vector<std::string> notes;
};

ScheduleParse ParseScheduleJson(std::string_view text);

// The schedule in the shape above, texts and all, one line.
std::string ScheduleJson(const Schedule& schedule);

// "09:00", "24:00"; "2025-12-20", "12-20"; "2025-03-14T20:00", as the shape above writes them.
std::string TimeOfDayText(std::chrono::minutes time);
std::string WallTimeText(WallTime time);

} // namespace ledsign::schedule
