#pragma once

// A named time zone read from a compiled zone file (the "TZif" files of the IANA time zone
// database, as Debian's tzdata installs them under /usr/share/zoneinfo), with the rule at the
// file's end for the years after its last transition. The same reader serves Linux and
// Windows, so a schedule keeps the same times on both.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledsign::schedule {

using Instant = std::chrono::sys_seconds;    // a moment, counted in UTC
using WallTime = std::chrono::local_seconds; // a reading of the clock on the wall, in some zone
using OffsetSeconds = std::chrono::seconds;  // east of UTC: +3600 in Berlin in winter

// A daylight saving rule as TZ holds it ("CET-1CEST,M3.5.0,M10.5.0/3"), the form a zone file
// ends with. The offsets are east of UTC, unlike TZ's own sign.
struct DaylightRule {
    OffsetSeconds standardOffset{0};
    std::optional<OffsetSeconds> daylightOffset; // none: no daylight saving time
    // When daylight saving time begins and ends, each a date rule and a wall time on it (in
    // the offset that holds until then). The time may lie from -167 to 167 hours.
    struct Change {
        enum class Kind { JulianNoLeap, ZeroBasedDay, MonthWeekDay } kind = Kind::MonthWeekDay;
        int day = 0;  // Jn: 1 to 365; n: 0 to 365; Mm.w.d: d, 0 (Sunday) to 6
        int week = 0; // Mm.w.d: 1 to 5 (5 is the last)
        int month = 0;
        std::chrono::seconds time{2 * 3600};
    };
    Change start;
    Change end;
};

// Reads a rule in TZ's form; the problem when it is none.
std::optional<DaylightRule> ParseDaylightRule(std::string_view text, std::string& problem);

class TimeZone final {
public:
    // Coordinated Universal Time.
    static TimeZone Utc();
    // A zone file's bytes; the problem when they are not a zone file this reader takes.
    static std::optional<TimeZone> FromZoneFile(std::string name, std::string_view bytes,
                                                std::string& problem);
    // A zone made of one rule in TZ's form, as TZ="CET-1CEST,M3.5.0,M10.5.0/3" gives it.
    static std::optional<TimeZone> FromRule(std::string_view rule, std::string& problem);

    const std::string& Name() const { return m_name; }

    OffsetSeconds OffsetAt(Instant instant) const;
    WallTime ToWall(Instant instant) const {
        return WallTime{(instant + OffsetAt(instant)).time_since_epoch()};
    }

    // A wall time as the clock shows it at none, one or two moments.
    struct Reading {
        enum class Kind {
            Unique,   // `first` alone
            Skipped,  // in the hour the clock springs over: `first` is the moment the gap ends
            Repeated, // in the hour the clock shows twice: `first` and then `second`
        };
        Kind kind = Kind::Unique;
        Instant first{};
        Instant second{};
    };
    Reading Read(WallTime wall) const;

    // The one moment a schedule gives a wall time: the first moment after a gap for a time the
    // clock springs over, the earlier of the two for a time it shows twice.
    Instant Resolve(WallTime wall) const { return Read(wall).first; }

    // The first moment after `after` at which the offset from UTC changes, if any.
    std::optional<Instant> NextChange(Instant after) const;

private:
    std::string m_name;
    std::vector<std::int64_t> m_transitions; // ascending seconds since 1970 in UTC
    std::vector<std::int32_t> m_offsetAfter; // the offset from each transition on
    std::int32_t m_offsetBefore = 0;         // before the first transition
    std::optional<DaylightRule> m_rule;      // after the last transition
};

} // namespace ledsign::schedule
