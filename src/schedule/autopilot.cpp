#include "schedule/autopilot.h"

#include "schedule/schedule_json.h"

namespace ledsign::schedule {

namespace {

using std::chrono::minutes;
using std::chrono::seconds;

std::string Quoted(const std::string& name) {
    return "'" + name + "'";
}

} // namespace

Autopilot::Autopilot(Timetable timetable, OneOffLedger ledger, NoticeBoard notices,
                     std::optional<ShownBefore> before)
    : m_timetable(std::move(timetable)), m_ledger(std::move(ledger)), m_notices(std::move(notices)),
      m_before(std::move(before)) {}

void Autopilot::Replace(Timetable timetable) {
    m_timetable = std::move(timetable);
    // A one-off that is no longer in the schedule need not be remembered.
    std::erase_if(m_ledger, [&](const OneOffRecord& record) {
        for (const Entry& entry : m_timetable.Plan().entries) {
            if (entry.once && entry.name == record.entry &&
                m_timetable.OneOffMoment(entry) == record.at) {
                return false;
            }
        }
        return true;
    });
    m_workOut = true;
    m_retryAt.reset();
    // What was planned belongs to the old schedule (and its entries' places).
    m_nextRun.reset();
    m_nextWake.reset();
}

std::uint64_t Autopilot::PostNotice(NoticeRequest request, const ClockReading now,
                                    const Slots& showing) {
    if (!m_before) {
        m_before = ShownBefore{showing, now.wall};
    }
    const std::uint64_t id = m_notices.Post(std::move(request), now.wall);
    m_tickSoon = true;
    return id;
}

bool Autopilot::EndNotice(const std::uint64_t id) {
    if (!m_notices.Remove(id)) {
        return false;
    }
    m_tickSoon = true;
    return true;
}

void Autopilot::RunFailed(const ClockReading now) {
    m_retryAt = std::chrono::floor<minutes>(now.wall) + minutes(1);
}

std::chrono::steady_clock::duration Autopilot::WakeIn(const ClockReading now) const {
    constexpr std::chrono::steady_clock::duration kLongest = minutes(1);
    if (m_workOut || m_tickSoon) {
        return std::chrono::steady_clock::duration::zero();
    }
    if (!m_nextWake) {
        return kLongest;
    }
    return std::clamp<std::chrono::steady_clock::duration>(
        *m_nextWake - now.wall, std::chrono::steady_clock::duration::zero(), kLongest);
}

std::optional<Action> Autopilot::ScheduleAction(const Choice& choice,
                                                const PresetLookup& presets) const {
    const schedule::Schedule& plan = m_timetable.Plan();
    Action action;
    action.source = m_timetable.Source(choice.entry);
    std::string preset;
    if (choice.entry == kNoEntry) {
        if (plan.defaultPreset.empty()) {
            return std::nullopt; // nothing changes
        }
        preset = plan.defaultPreset;
        action.description = "the default preset " + Quoted(preset);
    } else {
        const Entry& entry = plan.entries[static_cast<std::size_t>(choice.entry)];
        action.description =
            entry.once ? "one-off " + Quoted(entry.name) + " (" + WallTimeText(entry.at) + ")"
                       : "window " + Quoted(entry.name) + " (" + TimeOfDayText(entry.start) +
                             " to " + TimeOfDayText(entry.end) + ")";
        if (entry.content.slots) {
            action.slots = entry.content.slots;
            return action;
        }
        preset = entry.content.preset;
        action.description += ", preset " + Quoted(preset);
    }
    action.slots = presets ? presets(preset) : std::nullopt;
    if (!action.slots) {
        action.problem = "preset " + Quoted(preset) + " does not exist";
    }
    return action;
}

std::optional<Action> Autopilot::WhatShows(const Instant now, const PresetLookup& presets) const {
    if (const Notice* notice = m_notices.Showing()) {
        return Action{"notice", "notice " + std::to_string(notice->id), notice->request.slots, {}};
    }
    const Choice choice = m_timetable.ChoiceAt(now, m_ledger);
    if (m_before) {
        // The notices are over: what showed before them, unless the schedule has moved on.
        const std::vector<Run> runs = m_timetable.NextRuns(m_before->since, 1, m_ledger);
        const bool moved = !runs.empty() && runs.front().at <= now;
        std::optional<Action> scheduled = moved ? ScheduleAction(choice, presets) : std::nullopt;
        if (scheduled) {
            scheduled->description += " (the schedule moved on while notices showed)";
            return scheduled;
        }
        return Action{
            "notice", "the notices are over: back to what showed before", m_before->slots, {}};
    }
    return ScheduleAction(choice, presets);
}

void Autopilot::PlanNextWake(const Instant now) {
    m_nextRun.reset();
    m_nextWake.reset();
    const auto consider = [&](const std::optional<Instant> at) {
        if (at && (!m_nextWake || *at < *m_nextWake)) {
            m_nextWake = at;
        }
    };
    const std::vector<Run> runs = m_timetable.NextRuns(now, 1, m_ledger);
    if (!runs.empty()) {
        m_nextRun = runs.front();
        consider(runs.front().at);
    }
    // Every one-off's moment, even one that another entry outranks: it is entered in the
    // ledger then, and not later taken for missed.
    for (const Entry& entry : m_timetable.Plan().entries) {
        const Instant at = m_timetable.OneOffMoment(entry);
        if (entry.once && at > now) {
            const bool known = std::ranges::any_of(m_ledger, [&](const OneOffRecord& record) {
                return record.entry == entry.name && record.at == at;
            });
            if (!known) {
                consider(at);
            }
        }
    }
    consider(m_notices.NextChange());
    consider(m_retryAt);
    if (m_nextRun && m_nextRun->at != m_nextWake) {
        m_nextRun.reset();
    }
}

TickResult Autopilot::Tick(const ClockReading now, const PresetLookup& presets) {
    TickResult result;
    bool workOut = m_workOut;
    if (m_last) {
        const auto wallMoved = now.wall - m_last->wall;
        const auto steadyMoved = now.steady - m_last->steady;
        const auto drift = wallMoved - steadyMoved;
        if (drift > kClockStep || drift < -kClockStep) {
            workOut = true;
        }
    }
    m_last = now;
    m_workOut = false;
    m_tickSoon = false;
    const bool wakeDue = m_nextWake && now.wall >= *m_nextWake;
    const bool runDue = m_nextRun && now.wall >= m_nextRun->at;
    const bool retryDue = m_retryAt && now.wall >= *m_retryAt;
    if (retryDue) {
        m_retryAt.reset();
    }

    for (const NoticeEvent& event : m_notices.Advance(now.wall)) {
        result.stateChanged = true;
        if (event.kind == NoticeEvent::Kind::Expired) {
            result.reports.push_back("notice " + std::to_string(event.id) +
                                     " was not shown: its time passed while another showed");
        }
    }
    const Notice* showing = m_notices.Showing();
    const std::uint64_t shownNotice = showing != nullptr ? showing->id : 0;
    const bool noticesChanged = shownNotice != m_shownNotice;
    m_shownNotice = shownNotice;

    if (!workOut && !wakeDue && !retryDue && !noticesChanged) {
        if (result.stateChanged) {
            PlanNextWake(now.wall);
        }
        return result;
    }
    for (const DueOneOff& due : m_timetable.DueOneOffs(now.wall, m_ledger)) {
        const Entry& entry = m_timetable.Plan().entries[static_cast<std::size_t>(due.entry)];
        m_ledger.push_back({entry.name, due.at, !due.missed});
        result.stateChanged = true;
        if (due.missed) {
            const auto late = std::chrono::floor<seconds>(now.wall - due.at);
            result.reports.push_back("one-off " + Quoted(entry.name) + " (" +
                                     WallTimeText(entry.at) +
                                     ") was missed: " + std::to_string(late.count()) +
                                     " s late, or another entry has taken its place since; "
                                     "not run");
        }
    }

    std::optional<Action> desired = WhatShows(now.wall, presets);
    if (m_before && m_notices.Showing() == nullptr) {
        m_before.reset(); // the notices are over: what comes now is the schedule's again
        result.stateChanged = true;
    }
    if (desired && runDue && m_nextRun->kind == Run::Kind::End && m_nextRun->ended != kNoEntry &&
        desired->source != "notice") {
        // The run is the end of a window: it is named by the window that ended.
        const Entry& ended = m_timetable.Plan().entries[static_cast<std::size_t>(m_nextRun->ended)];
        desired->source = m_timetable.Source(m_nextRun->ended);
        desired->description = (ended.once ? "one-off " : "window ") + Quoted(ended.name) +
                               " ended; now " + desired->description;
    }
    // A run of the schedule while a notice shows waits for the notice to end.
    const bool act = workOut || retryDue || noticesChanged || (runDue && showing == nullptr);
    if (act) {
        result.action = std::move(desired);
    }
    PlanNextWake(now.wall);
    return result;
}

} // namespace ledsign::schedule
