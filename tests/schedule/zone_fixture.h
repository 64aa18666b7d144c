#pragma once

// The zones and moments the schedule tests speak in: zones by name from the system's tzdata
// (under wine, the same folder through drive Z:), moments in UTC and wall times as text.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "schedule/time_zone.h"
#include "schedule/zone_files.h"

namespace ledsign::schedule::testing {

inline const std::filesystem::path& ZoneFolder() {
    static const std::filesystem::path folder = LEDSIGN_TEST_ZONE_FOLDER;
    return folder;
}

inline TimeZone Zone(const std::string_view name) {
    ZoneLoad load = LoadZone(ZoneFolder(), name);
    if (!load.zone) {
        ADD_FAILURE() << load.problem;
        return TimeZone::Utc();
    }
    return std::move(*load.zone);
}

// "2025-03-30 02:30" or "2025-03-30 02:30:15": a wall time.
inline WallTime Wall(const std::string_view text) {
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const std::string copy(text);
    const int read = std::sscanf(copy.c_str(), "%d-%u-%u %u:%u:%u", &year, &month, &day, &hour,
                                 &minute, &second);
    if (read < 5) {
        ADD_FAILURE() << "not a wall time: " << text;
    }
    return WallTime(std::chrono::local_days(std::chrono::year(year) / month / day)) +
           std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// The same form, read as UTC.
inline Instant Utc(const std::string_view text) {
    return Instant(Wall(text).time_since_epoch());
}

// A moment as UTC text, for messages.
inline std::string UtcText(const Instant instant) {
    const auto day = std::chrono::floor<std::chrono::days>(instant);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(instant - day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), long(time.hours().count()),
                  long(time.minutes().count()), long(time.seconds().count()));
    return text;
}

} // namespace ledsign::schedule::testing
