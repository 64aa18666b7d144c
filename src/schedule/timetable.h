#pragma once

// What a schedule shows when: a pure function of the schedule, its zone, the moment and the
// one-offs already handled. A window is state, not an edge: what shows at a moment follows
// from the moment alone, so a start, a restart or a step of the clock finds it the same way.
//
// The rules:
// - An entry's wall times become moments by its zone. A time the clock springs over (02:30 on
//   the day summer time begins in Berlin) is the first moment after the gap (03:00); a time
//   the clock shows twice is the first of the two, so nothing runs twice.
// - Among the open windows and one-offs the highest priority shows; of equal priority the one
//   that began last (so "LUNCH 12-13" shows over "OPEN 9-18"), a one-off before a window that
//   began at the same moment, and then the one listed first.
// - A one-off runs at its moment and stays until the windows' choice next changes. One that
//   was due less than kOneOffGrace ago and has not run yet (the service was restarting) still
//   runs; one due longer ago, or whose place the windows have taken since, is missed.
// - With nothing open the default preset shows; with no default, nothing changes.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "schedule/schedule.h"
#include "schedule/time_zone.h"
#include "schedule/zone_files.h"

namespace ledsign::schedule {

inline constexpr std::chrono::seconds kOneOffGrace{60};

// A one-off that ran or was reported missed; the service keeps these across restarts so no
// one-off runs twice (see state_file.h).
struct OneOffRecord {
    std::string entry;
    Instant at{}; // the moment it was due
    bool ran = true;
};
using OneOffLedger = std::vector<OneOffRecord>;

inline constexpr int kNoEntry = -1; // the default preset, or nothing when there is none

// What shows at a moment: an entry (its index) or kNoEntry, and since when.
struct Choice {
    int entry = kNoEntry;
    Instant since{};
};

// A moment at which what the schedule shows changes.
struct Run {
    enum class Kind {
        Start, // `entry` began: a window opened, or a one-off ran
        End,   // `ended` closed, and `entry` shows again (or the default)
    };
    Instant at{};
    Kind kind = Kind::Start;
    int entry = kNoEntry; // what shows from `at` on
    int ended = kNoEntry; // Kind::End: the entry whose time is over
};

// A one-off whose moment has come and that the ledger does not know yet.
struct DueOneOff {
    int entry = kNoEntry;
    Instant at{};
    bool missed = false; // not to run: too late, or the windows changed since
};

// The zone a schedule names, or this machine's when it names none, from the files in `folder`
// (DefaultZoneFolder()).
ZoneLoad ZoneOf(const Schedule& schedule, const std::filesystem::path& folder);

class Timetable final {
public:
    Timetable(Schedule schedule, TimeZone zone);

    const Schedule& Plan() const { return m_schedule; }
    const TimeZone& Zone() const { return m_zone; }

    // What shows at `now`. A one-off past its moment shows if the ledger says it ran, or it
    // is due within the grace.
    Choice ChoiceAt(Instant now, const OneOffLedger& ledger) const;

    // The one-offs whose moment is at or before `now` and that the ledger lacks.
    std::vector<DueOneOff> DueOneOffs(Instant now, const OneOffLedger& ledger) const;

    // The runs after `now`, in order: at most `count`, within about a year. A change to
    // nothing (a window ends, no default) is no run: nothing is sent then.
    std::vector<Run> NextRuns(Instant now, std::size_t count, const OneOffLedger& ledger) const;

    // The moment a one-off's wall time comes to (by the gap and repeat rules above).
    Instant OneOffMoment(const Entry& entry) const { return m_zone.Resolve(entry.at); }

    // "schedule:NAME" for an entry, "schedule" for the default.
    std::string Source(int entry) const;

    // One opening of a window entry on one day, as moments.
    struct Occurrence {
        int entry = kNoEntry;
        Instant start{};
        Instant end{};
    };

private:
    using Day = std::chrono::local_days;

    std::vector<Occurrence> OccurrencesOn(Day day) const;
    Instant DayStart(Day day) const { return m_zone.Resolve(WallTime(day)); }
    Day DayOf(Instant instant) const;
    std::optional<Instant> LastWindowChange(Instant now) const;
    bool OneOffCounts(int entry, Instant at, Instant now, const OneOffLedger& ledger) const;
    // The one-offs past their moment that still hold their place at `now`.
    std::vector<Choice> OpenOneOffs(Instant now, const OneOffLedger& ledger) const;

    Schedule m_schedule;
    TimeZone m_zone;
    std::vector<int> m_windows; // the indices of the window entries
    std::vector<int> m_oneOffs; // and of the one-offs
};

} // namespace ledsign::schedule
