#include "schedule/timetable.h"

#include <algorithm>
#include <map>

namespace ledsign::schedule {

namespace {

using std::chrono::days;
using std::chrono::seconds;

// How far the schedule is looked through for a change: a year and a bit, so a range that
// comes back every year is found.
constexpr int kHorizonDays = 400;

bool Beats(const Choice& a, const Choice& b, const Schedule& schedule) {
    if (b.entry == kNoEntry) {
        return a.entry != kNoEntry;
    }
    if (a.entry == kNoEntry) {
        return false;
    }
    const Entry& first = schedule.entries[static_cast<std::size_t>(a.entry)];
    const Entry& second = schedule.entries[static_cast<std::size_t>(b.entry)];
    if (first.priority != second.priority) {
        return first.priority > second.priority;
    }
    if (a.since != b.since) {
        return a.since > b.since;
    }
    if (first.once != second.once) {
        return first.once;
    }
    return a.entry < b.entry;
}

using Occurrences = std::vector<Timetable::Occurrence>;

Choice BestWindow(const Instant at, std::initializer_list<const Occurrences*> lists,
                  const Schedule& schedule) {
    Choice best;
    for (const Occurrences* list : lists) {
        for (const Timetable::Occurrence& occurrence : *list) {
            if (occurrence.start <= at && at < occurrence.end) {
                const Choice candidate{occurrence.entry, occurrence.start};
                if (Beats(candidate, best, schedule)) {
                    best = candidate;
                }
            }
        }
    }
    return best;
}

const OneOffRecord* FindRecord(const OneOffLedger& ledger, const std::string& entry,
                               const Instant at) {
    const auto found = std::ranges::find_if(ledger, [&](const OneOffRecord& record) {
        return record.at == at && record.entry == entry;
    });
    return found == ledger.end() ? nullptr : &*found;
}

} // namespace

ZoneLoad ZoneOf(const Schedule& schedule, const std::filesystem::path& folder) {
    return schedule.timeZone ? LoadZone(folder, *schedule.timeZone) : LoadMachineZone(folder);
}

bool DateRange::Contains(const std::chrono::year_month_day day) const {
    if (!everyYear) {
        return first <= day && day <= last;
    }
    const auto key = [](const std::chrono::year_month_day date) {
        return static_cast<unsigned>(date.month()) * 100 + static_cast<unsigned>(date.day());
    };
    const unsigned from = key(first);
    const unsigned to = key(last);
    const unsigned at = key(day);
    return from <= to ? (from <= at && at <= to) : (at >= from || at <= to);
}

Timetable::Timetable(Schedule schedule, TimeZone zone)
    : m_schedule(std::move(schedule)), m_zone(std::move(zone)) {
    for (std::size_t i = 0; i < m_schedule.entries.size(); ++i) {
        (m_schedule.entries[i].once ? m_oneOffs : m_windows).push_back(static_cast<int>(i));
    }
}

std::string Timetable::Source(const int entry) const {
    if (entry == kNoEntry) {
        return "schedule";
    }
    return "schedule:" + m_schedule.entries[static_cast<std::size_t>(entry)].name;
}

Timetable::Day Timetable::DayOf(const Instant instant) const {
    return std::chrono::floor<days>(m_zone.ToWall(instant));
}

std::vector<Timetable::Occurrence> Timetable::OccurrencesOn(const Day day) const {
    std::vector<Occurrence> occurrences;
    const std::chrono::weekday weekday(day);
    const std::chrono::year_month_day date(day);
    for (const int index : m_windows) {
        const Entry& entry = m_schedule.entries[static_cast<std::size_t>(index)];
        if ((entry.weekdays & (1U << weekday.c_encoding())) == 0 ||
            (entry.dates && !entry.dates->Contains(date))) {
            continue;
        }
        const WallTime start = WallTime(day) + entry.start;
        const WallTime end =
            WallTime(day) + entry.end + (entry.end <= entry.start ? days(1) : days(0));
        const Occurrence occurrence{index, m_zone.Resolve(start), m_zone.Resolve(end)};
        // Both ends in the gap of spring make a window of no time at all.
        if (occurrence.start < occurrence.end) {
            occurrences.push_back(occurrence);
        }
    }
    return occurrences;
}

std::optional<Instant> Timetable::LastWindowChange(const Instant now) const {
    std::map<Day, Occurrences> known;
    const auto on = [&](const Day day) -> const Occurrences& {
        auto found = known.find(day);
        if (found == known.end()) {
            found = known.emplace(day, OccurrencesOn(day)).first;
        }
        return found->second;
    };
    const Day today = DayOf(now);
    std::vector<Instant> edges;
    for (int back = 0; back <= kHorizonDays; ++back) {
        const Day day = today - days(back);
        const Instant from = DayStart(day);
        const Instant to = DayStart(day + days(1));
        edges.clear();
        for (const Occurrences* list : {&on(day), &on(day - days(1))}) {
            for (const Occurrence& occurrence : *list) {
                for (const Instant edge : {occurrence.start, occurrence.end}) {
                    if (from <= edge && edge < to && edge <= now) {
                        edges.push_back(edge);
                    }
                }
            }
        }
        std::ranges::sort(edges, std::greater<>());
        const auto lists = {&on(day - days(2)), &on(day - days(1)), &on(day)};
        for (const Instant edge : edges) {
            const Choice after = BestWindow(edge, lists, m_schedule);
            const Choice before = BestWindow(edge - seconds(1), lists, m_schedule);
            if (after.entry != before.entry) {
                return edge;
            }
        }
        // Days already passed are not needed again.
        known.erase(day + days(1));
    }
    return std::nullopt;
}

bool Timetable::OneOffCounts(const int entry, const Instant at, const Instant now,
                             const OneOffLedger& ledger) const {
    const Entry& oneOff = m_schedule.entries[static_cast<std::size_t>(entry)];
    if (const OneOffRecord* record = FindRecord(ledger, oneOff.name, at)) {
        return record->ran;
    }
    return now - at < kOneOffGrace;
}

std::vector<Choice> Timetable::OpenOneOffs(const Instant now, const OneOffLedger& ledger) const {
    std::vector<Choice> open;
    std::optional<std::optional<Instant>> lastChange;
    for (const int index : m_oneOffs) {
        const Instant at = OneOffMoment(m_schedule.entries[static_cast<std::size_t>(index)]);
        if (at > now || !OneOffCounts(index, at, now, ledger)) {
            continue;
        }
        if (!lastChange) {
            lastChange = LastWindowChange(now);
        }
        if (*lastChange && **lastChange > at) {
            continue; // the windows have taken its place since
        }
        open.push_back({index, at});
    }
    return open;
}

Choice Timetable::ChoiceAt(const Instant now, const OneOffLedger& ledger) const {
    const Day today = DayOf(now);
    const Occurrences yesterday = OccurrencesOn(today - days(1));
    const Occurrences current = OccurrencesOn(today);
    Choice best = BestWindow(now, {&yesterday, &current}, m_schedule);
    for (const Choice& oneOff : OpenOneOffs(now, ledger)) {
        if (Beats(oneOff, best, m_schedule)) {
            best = oneOff;
        }
    }
    return best;
}

std::vector<DueOneOff> Timetable::DueOneOffs(const Instant now, const OneOffLedger& ledger) const {
    std::vector<DueOneOff> due;
    std::optional<std::optional<Instant>> lastChange;
    for (const int index : m_oneOffs) {
        const Entry& entry = m_schedule.entries[static_cast<std::size_t>(index)];
        const Instant at = OneOffMoment(entry);
        if (at > now || FindRecord(ledger, entry.name, at) != nullptr) {
            continue;
        }
        if (!lastChange) {
            lastChange = LastWindowChange(now);
        }
        const bool late = now - at >= kOneOffGrace;
        const bool overtaken = *lastChange && **lastChange > at;
        due.push_back({index, at, late || overtaken});
    }
    return due;
}

std::vector<Run> Timetable::NextRuns(const Instant now, const std::size_t count,
                                     const OneOffLedger& ledger) const {
    std::vector<Run> runs;
    if (count == 0) {
        return runs;
    }
    std::map<Day, Occurrences> known;
    const auto on = [&](const Day day) -> const Occurrences& {
        auto found = known.find(day);
        if (found == known.end()) {
            found = known.emplace(day, OccurrencesOn(day)).first;
        }
        return found->second;
    };
    const Day today = DayOf(now);

    // Where things stand at `now`.
    Choice shown = ChoiceAt(now, ledger);
    int windowsChoice = BestWindow(now, {&on(today - days(1)), &on(today)}, m_schedule).entry;
    std::vector<Choice> openOneOffs = OpenOneOffs(now, ledger);
    std::vector<Choice> comingOneOffs;
    for (const int index : m_oneOffs) {
        const Entry& entry = m_schedule.entries[static_cast<std::size_t>(index)];
        const Instant at = OneOffMoment(entry);
        // One the ledger knows ran before the clock was set back does not run again.
        if (at > now && FindRecord(ledger, entry.name, at) == nullptr) {
            comingOneOffs.push_back({index, at});
        }
    }

    std::vector<Instant> events;
    for (int ahead = 0; ahead <= kHorizonDays && runs.size() < count; ++ahead) {
        const Day day = today + days(ahead);
        const Instant from = DayStart(day);
        const Instant to = DayStart(day + days(1));
        events.clear();
        for (const Occurrences* list : {&on(day - days(1)), &on(day)}) {
            for (const Occurrence& occurrence : *list) {
                for (const Instant edge : {occurrence.start, occurrence.end}) {
                    if (from <= edge && edge < to && edge > now) {
                        events.push_back(edge);
                    }
                }
            }
        }
        for (const Choice& oneOff : comingOneOffs) {
            if (from <= oneOff.since && oneOff.since < to) {
                events.push_back(oneOff.since);
            }
        }
        std::ranges::sort(events);
        events.erase(std::unique(events.begin(), events.end()), events.end());
        for (const Instant at : events) {
            const Choice windows = BestWindow(at, {&on(day - days(1)), &on(day)}, m_schedule);
            if (windows.entry != windowsChoice) {
                windowsChoice = windows.entry;
                std::erase_if(openOneOffs, [&](const Choice& c) { return c.since < at; });
            }
            for (const Choice& oneOff : comingOneOffs) {
                if (oneOff.since == at) {
                    openOneOffs.push_back(oneOff);
                }
            }
            Choice best = windows;
            for (const Choice& oneOff : openOneOffs) {
                if (Beats(oneOff, best, m_schedule)) {
                    best = oneOff;
                }
            }
            if (best.entry == shown.entry) {
                continue;
            }
            Run run;
            run.at = at;
            run.entry = best.entry;
            if (best.entry != kNoEntry && best.since == at) {
                run.kind = Run::Kind::Start;
            } else {
                run.kind = Run::Kind::End;
                run.ended = shown.entry;
            }
            shown = best;
            if (run.entry == kNoEntry && m_schedule.defaultPreset.empty()) {
                continue; // nothing to send: the sign keeps what it shows
            }
            runs.push_back(run);
            if (runs.size() == count) {
                break;
            }
        }
        known.erase(day - days(1));
    }
    return runs;
}

} // namespace ledsign::schedule
