#pragma once

// One sign's schedule and notices together, driven by the service: it asks "what now" and
// "when next", and sends what it is told unless the sign shows it already.
//
// The service, for each sign:
// - makes an Autopilot from the sign's timetable and the state it kept (state_file.h);
// - calls Tick with both clocks at start, when the timer it set for WakeIn runs out, and after
//   anything it changed (Replace, PostNotice, EndNotice, RunFailed);
// - for a Tick's action, makes a job with the action's source; when that job fails, calls
//   RunFailed, so the run is tried again at the next minute while it still holds;
// - reports a Tick's reports (one-offs missed), and keeps the state when it changed.
// Tick works out what shows afresh (and returns it, to send if the sign differs) at the first
// call, after Replace, and when the wall clock jumped against the steady clock; otherwise it
// returns an action only when what should show changed: a window began or ended, a one-off
// ran, a notice began or ended.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/notices.h"
#include "schedule/timetable.h"

namespace ledsign::schedule {

// Both clocks, read together: the wall clock that the schedule follows, and the steady one
// that shows when the wall clock was set.
struct ClockReading {
    Instant wall{};
    std::chrono::steady_clock::time_point steady{};
};

// A wall clock that moved this much more or less than the steady clock between two readings
// was set (by a person, or a time service after a long sleep): what shows is worked out again.
inline constexpr std::chrono::seconds kClockStep{2};

// The presets a schedule names, looked up when a run needs one.
using PresetLookup = std::function<std::optional<Slots>(std::string_view name)>;

struct Action {
    std::string source;      // "schedule:NAME", "schedule" (the default), "notice"
    std::string description; // for the job and the log: "window 'open' began", ...
    std::optional<Slots> slots;
    std::string problem; // set when there are no slots: "preset 'OPEN' does not exist"
};

struct TickResult {
    std::optional<Action> action;
    std::vector<std::string> reports; // one-offs missed, notices whose time passed unshown
    bool stateChanged = false;        // the ledger or the notices: keep them
};

// What a sign showed when its notices began, to show again when they are over.
struct ShownBefore {
    Slots slots{};
    Instant since{}; // when the first notice began
};

class Autopilot final {
public:
    explicit Autopilot(Timetable timetable, OneOffLedger ledger = {}, NoticeBoard notices = {},
                       std::optional<ShownBefore> before = std::nullopt);

    TickResult Tick(ClockReading now, const PresetLookup& presets);

    // How long the service may wait before the next Tick: until the next change, but never
    // more than a minute, so a step of the clock is seen within a minute.
    std::chrono::steady_clock::duration WakeIn(ClockReading now) const;

    // A new schedule: the next Tick works out what shows. One-offs the ledger knows stay run.
    void Replace(Timetable timetable);

    // A notice, posted while the sign shows `showing`; its id. Tick to show it.
    std::uint64_t PostNotice(NoticeRequest request, ClockReading now, const Slots& showing);
    bool EndNotice(std::uint64_t id);

    // The last action's job failed: at the next whole minute it is tried again, if it still
    // holds then.
    void RunFailed(ClockReading now);

    // The next runs of the schedule alone (notices come and go).
    std::vector<Run> NextRuns(Instant now, std::size_t count) const {
        return m_timetable.NextRuns(now, count, m_ledger);
    }

    const Timetable& CurrentTimetable() const { return m_timetable; }
    const OneOffLedger& Ledger() const { return m_ledger; }
    const NoticeBoard& Notices() const { return m_notices; }
    const std::optional<ShownBefore>& Before() const { return m_before; }

private:
    std::optional<Action> WhatShows(Instant now, const PresetLookup& presets) const;
    std::optional<Action> ScheduleAction(const Choice& choice, const PresetLookup& presets) const;
    void PlanNextWake(Instant now);

    Timetable m_timetable;
    OneOffLedger m_ledger;
    NoticeBoard m_notices;
    std::optional<ShownBefore> m_before;

    bool m_workOut = true; // the next Tick works out what shows afresh
    std::optional<ClockReading> m_last;
    std::optional<Instant> m_nextWake;
    std::optional<Run> m_nextRun; // the schedule's run at m_nextWake, if that is one
    std::optional<Instant> m_retryAt;
    bool m_tickSoon = false;         // a notice came or went
    std::uint64_t m_shownNotice = 0; // the notice the last Tick showed; 0: none
};

} // namespace ledsign::schedule
