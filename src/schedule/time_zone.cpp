#include "schedule/time_zone.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace ledsign::schedule {

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::local_days;
using std::chrono::seconds;

// The years a rule is worked out for: far beyond any schedule, and safely inside what the
// calendar types of <chrono> can hold.
constexpr int kFirstRuleYear = 1000;
constexpr int kLastRuleYear = 9000;

// ---- TZ's rule form ----------------------------------------------------------------------

class RuleReader {
public:
    explicit RuleReader(std::string_view text) : m_text(text) {}

    bool AtEnd() const { return m_position == m_text.size(); }
    char Peek() const { return AtEnd() ? '\0' : m_text[m_position]; }
    bool Take(char c) {
        if (Peek() != c || AtEnd()) {
            return false;
        }
        ++m_position;
        return true;
    }

    // A zone abbreviation: three or more letters, or "<...>" of letters, digits, '+' and '-'.
    bool Name() {
        if (Take('<')) {
            const std::size_t start = m_position;
            while (!AtEnd() && (std::isalnum(static_cast<unsigned char>(Peek())) != 0 ||
                                Peek() == '+' || Peek() == '-')) {
                ++m_position;
            }
            return m_position - start >= 3 && Take('>');
        }
        const std::size_t start = m_position;
        while (!AtEnd() && std::isalpha(static_cast<unsigned char>(Peek())) != 0) {
            ++m_position;
        }
        return m_position - start >= 3;
    }

    std::optional<int> Number(int low, int high) {
        const std::size_t start = m_position;
        long value = 0;
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9' && m_position - start < 4) {
            value = value * 10 + (Peek() - '0');
            ++m_position;
        }
        if (m_position == start || value < low || value > high) {
            return std::nullopt;
        }
        return static_cast<int>(value);
    }

    // [+-]hh[:mm[:ss]] with hh up to `maxHours`.
    std::optional<seconds> Duration(int maxHours) {
        const bool negative = Take('-');
        if (!negative) {
            Take('+');
        }
        const std::optional<int> h = Number(0, maxHours);
        if (!h) {
            return std::nullopt;
        }
        long total = *h * 3600L;
        for (const int factor : {60, 1}) {
            if (!Take(':')) {
                break;
            }
            const std::optional<int> part = Number(0, 59);
            if (!part) {
                return std::nullopt;
            }
            total += *part * factor;
        }
        return seconds(negative ? -total : total);
    }

    std::optional<DaylightRule::Change> Change() {
        DaylightRule::Change change;
        using Kind = DaylightRule::Change::Kind;
        if (Take('J')) {
            const std::optional<int> day = Number(1, 365);
            if (!day) {
                return std::nullopt;
            }
            change.kind = Kind::JulianNoLeap;
            change.day = *day;
        } else if (Take('M')) {
            const std::optional<int> month = Number(1, 12);
            const std::optional<int> week = month && Take('.') ? Number(1, 5) : std::nullopt;
            const std::optional<int> day = week && Take('.') ? Number(0, 6) : std::nullopt;
            if (!day) {
                return std::nullopt;
            }
            change.kind = Kind::MonthWeekDay;
            change.month = *month;
            change.week = *week;
            change.day = *day;
        } else {
            const std::optional<int> day = Number(0, 365);
            if (!day) {
                return std::nullopt;
            }
            change.kind = Kind::ZeroBasedDay;
            change.day = *day;
        }
        if (Take('/')) {
            const std::optional<seconds> time = Duration(167);
            if (!time) {
                return std::nullopt;
            }
            change.time = *time;
        }
        return change;
    }

private:
    std::string_view m_text;
    std::size_t m_position = 0;
};

bool IsLeap(int year) {
    return std::chrono::year(year).is_leap();
}

local_days ChangeDate(const DaylightRule::Change& change, int year) {
    using Kind = DaylightRule::Change::Kind;
    const std::chrono::year y(year);
    switch (change.kind) {
    case Kind::JulianNoLeap:
        // Day 60 is 1 March whether or not the year has a 29 February.
        return local_days(y / 1 / 1) + days(change.day - 1 + (change.day >= 60 && IsLeap(year)));
    case Kind::ZeroBasedDay:
        return local_days(y / 1 / 1) + days(change.day);
    case Kind::MonthWeekDay:
        break;
    }
    const std::chrono::month month(static_cast<unsigned>(change.month));
    const std::chrono::weekday weekday(static_cast<unsigned>(change.day));
    if (change.week == 5) {
        return local_days(y / month / weekday[std::chrono::last]);
    }
    return local_days(y / month / weekday[static_cast<unsigned>(change.week)]);
}

int YearOf(Instant instant) {
    const auto day = std::chrono::floor<days>(instant);
    return static_cast<int>(std::chrono::year_month_day(day).year());
}

Instant ClampToRuleYears(Instant instant) {
    static const Instant first =
        std::chrono::sys_days(std::chrono::year(kFirstRuleYear + 1) / 1 / 1);
    static const Instant last = std::chrono::sys_days(std::chrono::year(kLastRuleYear - 1) / 1 / 1);
    return std::clamp(instant, first, last);
}

struct RuleChange {
    Instant at;
    bool toDaylight = false;
};

// The changes of the years around `instant`, in order; where an end and the next start fall
// on one moment (daylight saving time all year), the end comes first.
std::array<RuleChange, 8> ChangesAround(const DaylightRule& rule, Instant instant) {
    const int year = YearOf(ClampToRuleYears(instant + rule.standardOffset));
    std::array<RuleChange, 8> changes{};
    for (std::size_t i = 0; i < changes.size() / 2; ++i) {
        const int y = year - 1 + static_cast<int>(i);
        const auto start = ChangeDate(rule.start, y) + rule.start.time;
        const auto end = ChangeDate(rule.end, y) + rule.end.time;
        changes[2 * i] = {Instant((start - rule.standardOffset).time_since_epoch()), true};
        changes[2 * i + 1] = {Instant((end - *rule.daylightOffset).time_since_epoch()), false};
    }
    std::sort(changes.begin(), changes.end(), [](const RuleChange& a, const RuleChange& b) {
        return a.at != b.at ? a.at < b.at : (!a.toDaylight && b.toDaylight);
    });
    return changes;
}

OffsetSeconds RuleOffsetAt(const DaylightRule& rule, Instant instant) {
    if (!rule.daylightOffset) {
        return rule.standardOffset;
    }
    bool daylight = false;
    for (const RuleChange& change : ChangesAround(rule, instant)) {
        if (change.at > instant) {
            break;
        }
        daylight = change.toDaylight;
    }
    return daylight ? *rule.daylightOffset : rule.standardOffset;
}

std::optional<Instant> RuleNextChange(const DaylightRule& rule, Instant after) {
    if (!rule.daylightOffset || *rule.daylightOffset == rule.standardOffset) {
        return std::nullopt;
    }
    // Two years ahead hold a real change unless the rule keeps daylight time all year.
    Instant from = after;
    for (int round = 0; round < 2; ++round) {
        for (const RuleChange& change : ChangesAround(rule, from)) {
            if (change.at > after &&
                RuleOffsetAt(rule, change.at) != RuleOffsetAt(rule, change.at - seconds(1))) {
                return change.at;
            }
        }
        from = ClampToRuleYears(from + days(2 * 366));
    }
    return std::nullopt;
}

// ---- zone files --------------------------------------------------------------------------

class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : m_bytes(bytes) {}

    bool Has(std::uint64_t count) const { return count <= m_bytes.size() - m_position; }
    std::size_t Position() const { return m_position; }
    std::string_view Rest() const { return m_bytes.substr(m_position); }
    void Skip(std::uint64_t count) { m_position += static_cast<std::size_t>(count); }

    std::uint8_t Byte() { return static_cast<std::uint8_t>(m_bytes[m_position++]); }
    std::int64_t Signed(int width) {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            value = (value << 8) | Byte();
        }
        if (width == 4) {
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        }
        return static_cast<std::int64_t>(value);
    }

private:
    std::string_view m_bytes;
    std::size_t m_position = 0;
};

struct Counts {
    std::uint64_t isUt = 0, isStd = 0, leap = 0, time = 0, type = 0, chars = 0;

    std::uint64_t DataSize(int timeWidth) const {
        return time * timeWidth + time + type * 6 + chars + leap * (timeWidth + 4) + isStd + isUt;
    }
};

bool ReadHeader(ByteReader& reader, char& version, Counts& counts) {
    if (!reader.Has(44) || reader.Rest().substr(0, 4) != "TZif") {
        return false;
    }
    reader.Skip(4);
    version = static_cast<char>(reader.Byte());
    reader.Skip(15);
    for (std::uint64_t* count :
         {&counts.isUt, &counts.isStd, &counts.leap, &counts.time, &counts.type, &counts.chars}) {
        *count = static_cast<std::uint32_t>(reader.Signed(4));
    }
    return true;
}

} // namespace

std::optional<DaylightRule> ParseDaylightRule(const std::string_view text, std::string& problem) {
    RuleReader reader(text);
    DaylightRule rule;
    const auto fail = [&](const char* what) {
        problem = what;
        return std::nullopt;
    };
    if (!reader.Name()) {
        return fail("the rule begins with the name of standard time (three letters or more)");
    }
    const std::optional<seconds> standard = reader.Duration(24);
    if (!standard) {
        return fail("the name of standard time is followed by its offset from UTC");
    }
    rule.standardOffset = -*standard;
    if (reader.AtEnd()) {
        return rule;
    }
    if (!reader.Name()) {
        return fail("the offset of standard time is followed by the name of daylight time");
    }
    rule.daylightOffset = rule.standardOffset + hours(1);
    if (reader.Peek() != ',') {
        const std::optional<seconds> daylight = reader.Duration(24);
        if (!daylight) {
            return fail("the name of daylight time is followed by its offset or a comma");
        }
        rule.daylightOffset = -*daylight;
    }
    std::optional<DaylightRule::Change> start;
    std::optional<DaylightRule::Change> end;
    if (reader.Take(',')) {
        start = reader.Change();
        end = start && reader.Take(',') ? reader.Change() : std::nullopt;
    }
    if (!end) {
        return fail("daylight time needs the dates it begins and ends (,M3.5.0,M10.5.0/3)");
    }
    if (!reader.AtEnd()) {
        return fail("the rule has more after the date daylight time ends");
    }
    rule.start = *start;
    rule.end = *end;
    return rule;
}

TimeZone TimeZone::Utc() {
    TimeZone zone;
    zone.m_name = "UTC";
    return zone;
}

std::optional<TimeZone> TimeZone::FromRule(const std::string_view rule, std::string& problem) {
    std::optional<DaylightRule> parsed = ParseDaylightRule(rule, problem);
    if (!parsed) {
        return std::nullopt;
    }
    TimeZone zone;
    zone.m_name = std::string(rule);
    zone.m_offsetBefore = static_cast<std::int32_t>(parsed->standardOffset.count());
    zone.m_rule = std::move(parsed);
    return zone;
}

std::optional<TimeZone> TimeZone::FromZoneFile(std::string name, const std::string_view bytes,
                                               std::string& problem) {
    ByteReader reader(bytes);
    char version = 0;
    Counts counts;
    if (!ReadHeader(reader, version, counts)) {
        problem = "not a zone file";
        return std::nullopt;
    }
    int width = 4;
    if (version != '\0') {
        // The first block is for readers of 32-bit times; the second has 64-bit times.
        if (!reader.Has(counts.DataSize(4))) {
            problem = "the zone file ends early";
            return std::nullopt;
        }
        reader.Skip(counts.DataSize(4));
        if (!ReadHeader(reader, version, counts)) {
            problem = "the zone file's second header is missing";
            return std::nullopt;
        }
        width = 8;
    }
    // The counts are checked one by one first, so their sum cannot overflow.
    constexpr std::uint64_t kMostEntries = 1U << 20;
    if (counts.type == 0 || counts.chars == 0 || counts.time > kMostEntries || counts.type > 256 ||
        counts.chars > kMostEntries || counts.leap > kMostEntries ||
        (counts.isUt != 0 && counts.isUt != counts.type) ||
        (counts.isStd != 0 && counts.isStd != counts.type)) {
        problem = "the zone file's counts do not fit together";
        return std::nullopt;
    }
    if (counts.leap != 0) {
        problem =
            "zone files with leap seconds (right/...) are not taken: use the zone's plain name";
        return std::nullopt;
    }
    if (!reader.Has(counts.DataSize(width))) {
        problem = "the zone file ends early";
        return std::nullopt;
    }
    TimeZone zone;
    zone.m_name = std::move(name);
    zone.m_transitions.reserve(counts.time);
    // Files mark the beginning of time with -2^59; beyond 2^61 the arithmetic on moments
    // could overflow.
    constexpr std::int64_t kFarthest = std::int64_t{1} << 61;
    for (std::uint64_t i = 0; i < counts.time; ++i) {
        const std::int64_t at = reader.Signed(width);
        if (at < -kFarthest || at > kFarthest) {
            problem = "a transition of the zone file lies beyond any calendar";
            return std::nullopt;
        }
        if (!zone.m_transitions.empty() && at <= zone.m_transitions.back()) {
            problem = "the zone file's transitions are out of order";
            return std::nullopt;
        }
        zone.m_transitions.push_back(at);
    }
    std::vector<std::uint8_t> typeOfTransition(counts.time);
    for (std::uint8_t& type : typeOfTransition) {
        type = reader.Byte();
        if (type >= counts.type) {
            problem = "a transition names a local time type the zone file does not have";
            return std::nullopt;
        }
    }
    std::vector<std::int32_t> offsets(counts.type);
    for (std::int32_t& offset : offsets) {
        const std::int64_t value = reader.Signed(4);
        reader.Skip(2); // daylight flag and abbreviation: a schedule needs the offset alone
        // More than a day away from UTC is no zone on Earth; it would only bend the arithmetic.
        if (value < -26 * 3600 || value > 26 * 3600) {
            problem = "a local time type of the zone file is more than 26 hours from UTC";
            return std::nullopt;
        }
        offset = static_cast<std::int32_t>(value);
    }
    reader.Skip(counts.chars + counts.isStd + counts.isUt);
    zone.m_offsetBefore = offsets[0];
    zone.m_offsetAfter.reserve(counts.time);
    for (const std::uint8_t type : typeOfTransition) {
        zone.m_offsetAfter.push_back(offsets[type]);
    }
    if (width == 8) {
        // The footer: the rule for the moments after the last transition, between newlines.
        const std::string_view rest = reader.Rest();
        const std::size_t close = rest.size() > 1 ? rest.find('\n', 1) : std::string_view::npos;
        if (rest.empty() || rest[0] != '\n' || close == std::string_view::npos) {
            problem = "the zone file's closing rule is missing";
            return std::nullopt;
        }
        const std::string_view rule = rest.substr(1, close - 1);
        if (!rule.empty()) {
            std::string ruleProblem;
            zone.m_rule = ParseDaylightRule(rule, ruleProblem);
            if (!zone.m_rule) {
                problem = "the zone file's closing rule: " + ruleProblem;
                return std::nullopt;
            }
        }
    }
    return zone;
}

OffsetSeconds TimeZone::OffsetAt(const Instant instant) const {
    const std::int64_t at = instant.time_since_epoch().count();
    if (m_transitions.empty() || at < m_transitions.front()) {
        if (m_transitions.empty() && m_rule) {
            return RuleOffsetAt(*m_rule, instant);
        }
        return OffsetSeconds(m_offsetBefore);
    }
    if (m_rule && at >= m_transitions.back()) {
        return RuleOffsetAt(*m_rule, instant);
    }
    const auto after = std::upper_bound(m_transitions.begin(), m_transitions.end(), at);
    return OffsetSeconds(
        m_offsetAfter[static_cast<std::size_t>(after - m_transitions.begin()) - 1]);
}

std::optional<Instant> TimeZone::NextChange(const Instant after) const {
    const std::int64_t at = after.time_since_epoch().count();
    auto next = std::upper_bound(m_transitions.begin(), m_transitions.end(), at);
    for (; next != m_transitions.end(); ++next) {
        const std::size_t index = static_cast<std::size_t>(next - m_transitions.begin());
        const std::int32_t before = index == 0 ? m_offsetBefore : m_offsetAfter[index - 1];
        if (m_offsetAfter[index] != before) {
            return Instant(seconds(*next));
        }
    }
    if (!m_rule) {
        return std::nullopt;
    }
    const Instant from =
        m_transitions.empty() ? after : std::max(after, Instant(seconds(m_transitions.back())));
    return RuleNextChange(*m_rule, from);
}

TimeZone::Reading TimeZone::Read(const WallTime wall) const {
    const Instant naive(wall.time_since_epoch());
    // Every offset that holds within two days of the wall time, and where it changes.
    struct Change {
        Instant at;
        OffsetSeconds before;
        OffsetSeconds after;
    };
    std::array<Change, 8> changes{};
    std::size_t changeCount = 0;
    std::array<OffsetSeconds, 9> offsets{};
    std::size_t offsetCount = 0;
    Instant from = naive - days(2);
    offsets[offsetCount++] = OffsetAt(from);
    while (changeCount < changes.size()) {
        const std::optional<Instant> next = NextChange(from);
        if (!next || *next > naive + days(2)) {
            break;
        }
        const OffsetSeconds after = OffsetAt(*next);
        changes[changeCount++] = {*next, offsets[offsetCount - 1], after};
        offsets[offsetCount++] = after;
        from = *next;
    }
    std::array<Instant, 9> moments{};
    std::size_t momentCount = 0;
    for (std::size_t i = 0; i < offsetCount; ++i) {
        const Instant candidate = naive - offsets[i];
        if (OffsetAt(candidate) == offsets[i] &&
            std::find(moments.begin(), moments.begin() + momentCount, candidate) ==
                moments.begin() + momentCount) {
            moments[momentCount++] = candidate;
        }
    }
    std::sort(moments.begin(), moments.begin() + momentCount);
    if (momentCount == 1) {
        return {Reading::Kind::Unique, moments[0], moments[0]};
    }
    if (momentCount >= 2) {
        return {Reading::Kind::Repeated, moments[0], moments[1]};
    }
    for (std::size_t i = 0; i < changeCount; ++i) {
        const Change& change = changes[i];
        if (naive >= change.at + change.before && naive < change.at + change.after) {
            return {Reading::Kind::Skipped, change.at, change.at};
        }
    }
    // Unreachable for a consistent zone; the offset before the day is the best guess.
    return {Reading::Kind::Unique, naive - offsets[0], naive - offsets[0]};
}

} // namespace ledsign::schedule
