#pragma once

// A sign's schedule: entries that say what it shows when, in the wall time of one zone.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/slots.h"
#include "schedule/time_zone.h"

namespace ledsign::schedule {

// What an entry shows: a preset by its name, or four slots of its own.
struct Content {
    std::string preset; // empty when `slots` are given
    std::optional<Slots> slots;
};

// Days of the year from one to another, both included. Without a year it comes back every
// year, and a range whose first day lies after its last spans the new year ("12-20" to
// "01-06"); with years it is those days once.
struct DateRange {
    bool everyYear = false;
    std::chrono::year_month_day first{};
    std::chrono::year_month_day last{};

    bool Contains(std::chrono::year_month_day day) const;
};

inline constexpr std::uint8_t kEveryDay = 0x7f;

struct Entry {
    std::string name; // letters, digits, '-' and '_'; unique in its schedule
    Content content;
    int priority = 0; // the higher wins among the windows open at once
    bool once = false;

    // A window: open on the given weekdays from `start` to `end`, wall times of the day it
    // opens. An end at or before the start lies on the next day, so 22:00 to 06:00 runs over
    // midnight and belongs to the day it starts; 24:00 is the day's end.
    std::uint8_t weekdays = kEveryDay; // bit n: weekday n, 0 being Sunday (std::chrono's count)
    std::chrono::minutes start{0};     // 00:00 to 23:59
    std::chrono::minutes end{0};       // 00:00 to 24:00, not equal to start
    std::optional<DateRange> dates;    // the days it may open on; none: every day

    // A one-off: shown once at this wall time, and kept until the windows' choice next changes.
    WallTime at{};
};

struct Schedule {
    std::optional<std::string> timeZone; // an IANA name; none: the machine's zone
    std::string defaultPreset;           // shown when no entry is; empty: nothing changes then
    std::vector<Entry> entries;
};

// Names of entries and presets appear in addresses and sources ("schedule:OPEN"): letters a to
// z, digits, '-' and '_', as the names of signs. The problem, for a person, when `name` is
// none; `what` begins it ("an entry", "a preset").
std::optional<std::string> CheckPlainName(std::string_view name, std::string_view what,
                                          std::size_t longest);

inline constexpr std::size_t kLongestEntryName = 64;
std::optional<std::string> CheckEntryName(std::string_view name);

} // namespace ledsign::schedule
