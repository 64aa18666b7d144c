#include "schedule/schedule_json.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include "schedule/schedule_document.h"
#include "schedule/slots_json.h"
#include "schedule/zone_files.h"
#include "signtext/message_cleanup.h"

namespace ledsign::schedule {

using nlohmann::json;

namespace {

using std::chrono::days;
using std::chrono::minutes;

constexpr std::array<const char*, 7> kDayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Digits only, exactly `width` of them.
std::optional<int> Digits(const std::string_view text, const std::size_t width) {
    if (text.size() != width ||
        !std::ranges::all_of(text, [](const char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : text) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// "9:00", "09:00"; "24:00" only when `endOfDay`.
std::optional<minutes> TimeOfDay(const std::string_view text, const bool endOfDay) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2) {
        return std::nullopt;
    }
    const std::optional<int> hour = Digits(text.substr(0, colon), colon);
    const std::optional<int> minute = Digits(text.substr(colon + 1), 2);
    if (!hour || !minute || *minute > 59) {
        return std::nullopt;
    }
    if (*hour == 24 && *minute == 0 && endOfDay) {
        return minutes(24 * 60);
    }
    if (*hour > 23) {
        return std::nullopt;
    }
    return minutes(*hour * 60 + *minute);
}

// "2025-12-20" or, every year, "12-20".
std::optional<DateRange> Day(const std::string_view text) {
    DateRange day;
    int year = 2000; // a leap year, so "02-29" is a day
    std::string_view rest = text;
    if (text.size() == 10) {
        const std::optional<int> given = Digits(text.substr(0, 4), 4);
        if (!given || text[4] != '-') {
            return std::nullopt;
        }
        year = *given;
        rest = text.substr(5);
    } else {
        day.everyYear = true;
    }
    if (rest.size() != 5 || rest[2] != '-') {
        return std::nullopt;
    }
    const std::optional<int> month = Digits(rest.substr(0, 2), 2);
    const std::optional<int> dayOfMonth = Digits(rest.substr(3), 2);
    if (!month || !dayOfMonth) {
        return std::nullopt;
    }
    day.first = std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(*month)) /
                std::chrono::day(static_cast<unsigned>(*dayOfMonth));
    if (!day.first.ok()) {
        return std::nullopt;
    }
    day.last = day.first;
    return day;
}

// "2025-03-14T20:00" or "2025-03-14 20:00".
std::optional<WallTime> DateAndTime(const std::string_view text) {
    if (text.size() < 15 || (text[10] != 'T' && text[10] != ' ')) {
        return std::nullopt;
    }
    const std::optional<DateRange> date = Day(text.substr(0, 10));
    const std::optional<minutes> time = TimeOfDay(text.substr(11), false);
    if (!date || date->everyYear || !time) {
        return std::nullopt;
    }
    return WallTime(std::chrono::local_days(date->first)) + *time;
}

class EntryReader {
public:
    EntryReader(const json& entry, ScheduleParse& parse) : m_entry(entry), m_parse(parse) {}

    std::optional<Entry> Read() {
        if (!m_entry.is_object()) {
            return Fail("must be an object with name, preset or slots, and its times");
        }
        Entry entry;
        const std::optional<std::string> name = String("name");
        if (!name) {
            return Fail("needs a name");
        }
        if (const std::optional<std::string> bad = CheckEntryName(*name)) {
            return Fail(*bad);
        }
        entry.name = *name;
        m_name = *name;
        static const std::set<std::string> known = {"name",  "preset", "slots", "priority", "days",
                                                    "start", "end",    "from",  "to",       "once"};
        for (const auto& [key, value] : m_entry.items()) {
            if (!known.contains(key)) {
                return Fail("unknown member \"" + key + "\"");
            }
        }
        if (!ReadContent(entry.content) || !ReadPriority(entry.priority)) {
            return std::nullopt;
        }
        if (m_entry.contains("once")) {
            for (const char* key : {"days", "start", "end", "from", "to"}) {
                if (m_entry.contains(key)) {
                    return Fail(std::string("a one-off (\"once\") has no \"") + key + "\"");
                }
            }
            const std::optional<std::string> text = String("once");
            const std::optional<WallTime> at = text ? DateAndTime(*text) : std::nullopt;
            if (!at) {
                return Fail("once must be a date and a wall time, as \"2025-03-14T20:00\"");
            }
            entry.once = true;
            entry.at = *at;
            return entry;
        }
        if (!ReadWindow(entry)) {
            return std::nullopt;
        }
        return entry;
    }

    // How the entry is named in a problem: by its name once that is known to be good.
    std::string Label(const std::size_t index) const {
        return m_name.empty() ? "entry " + std::to_string(index + 1) : "entry '" + m_name + "'";
    }
    const std::optional<std::string>& Problem() const { return m_problem; }

private:
    std::nullopt_t Fail(std::string message) {
        m_problem = std::move(message);
        return std::nullopt;
    }

    std::optional<std::string> String(const char* key) {
        const auto found = m_entry.find(key);
        if (found == m_entry.end() || !found->is_string()) {
            return std::nullopt;
        }
        return found->get<std::string>();
    }

    bool ReadContent(Content& content) {
        const bool hasPreset = m_entry.contains("preset");
        const bool hasSlots = m_entry.contains("slots");
        if (hasPreset == hasSlots) {
            Fail("needs either \"preset\" (a preset's name) or \"slots\" (four slots)");
            return false;
        }
        if (hasPreset) {
            const std::optional<std::string> preset = String("preset");
            if (!preset) {
                Fail("preset must be a preset's name");
                return false;
            }
            if (std::optional<std::string> bad =
                    CheckPlainName(*preset, "a preset", kLongestEntryName)) {
                Fail("preset: " + *bad);
                return false;
            }
            content.preset = *preset;
            return true;
        }
        std::string problem;
        const std::optional<Slots> given = SlotsFromJson(m_entry["slots"], problem);
        if (!given) {
            Fail(problem);
            return false;
        }
        CleanedSlots cleaned = CleanSlots(*given);
        if (cleaned.problem) {
            Fail(*cleaned.problem);
            return false;
        }
        for (const DroppedInSlot& dropped : cleaned.dropped) {
            m_parse.notes.push_back("entry '" + m_name + "' slot " + std::to_string(dropped.slot) +
                                    ": dropped " + signtext::JoinDroppedNames(dropped.names));
        }
        content.slots = cleaned.slots;
        return true;
    }

    bool ReadPriority(int& priority) {
        const auto found = m_entry.find("priority");
        if (found == m_entry.end()) {
            return true;
        }
        if (!found->is_number_integer() || found->get<std::int64_t>() < kLowestPriority ||
            found->get<std::int64_t>() > kHighestPriority) {
            Fail("priority must be a whole number from " + std::to_string(kLowestPriority) +
                 " to " + std::to_string(kHighestPriority));
            return false;
        }
        priority = found->get<int>();
        return true;
    }

    bool ReadWindow(Entry& entry) {
        const auto timeOf = [&](const char* key, const bool endOfDay) -> std::optional<minutes> {
            const std::optional<std::string> text = String(key);
            if (!m_entry.contains(key)) {
                Fail(std::string("needs \"") + key + "\" (a window) or \"once\" (a one-off)");
                return std::nullopt;
            }
            const std::optional<minutes> time = text ? TimeOfDay(*text, endOfDay) : std::nullopt;
            if (!time) {
                Fail(std::string(key) + " must be a time of day as \"09:00\"" +
                     (endOfDay ? " (or \"24:00\")" : ""));
            }
            return time;
        };
        const std::optional<minutes> start = timeOf("start", false);
        if (!start) {
            return false;
        }
        const std::optional<minutes> end = timeOf("end", true);
        if (!end) {
            return false;
        }
        if (*start == *end) {
            Fail("start and end are the same time; a whole day is \"00:00\" to \"24:00\"");
            return false;
        }
        entry.start = *start;
        entry.end = *end;
        if (m_entry.contains("days")) {
            const json& list = m_entry["days"];
            const std::string expected =
                "days must be a list of days, each of \"mon\", \"tue\", \"wed\", \"thu\", "
                "\"fri\", \"sat\", \"sun\"";
            if (!list.is_array() || list.empty()) {
                Fail(expected);
                return false;
            }
            entry.weekdays = 0;
            for (const json& item : list) {
                const auto found = item.is_string()
                                       ? std::ranges::find(kDayNames, item.get<std::string>())
                                       : kDayNames.end();
                if (found == kDayNames.end()) {
                    Fail(expected);
                    return false;
                }
                entry.weekdays |= static_cast<std::uint8_t>(1U << (found - kDayNames.begin()));
            }
        }
        const bool hasFrom = m_entry.contains("from");
        if (hasFrom != m_entry.contains("to")) {
            Fail("a date range needs both \"from\" and \"to\"");
            return false;
        }
        if (hasFrom) {
            const std::optional<DateRange> from = Day(String("from").value_or(""));
            const std::optional<DateRange> to = Day(String("to").value_or(""));
            if (!from || !to || from->everyYear != to->everyYear) {
                Fail("from and to must be days of the same form: \"12-20\" every year or "
                     "\"2025-12-20\" once");
                return false;
            }
            DateRange range = *from;
            range.last = to->first;
            if (!range.everyYear && range.last < range.first) {
                Fail("to lies before from");
                return false;
            }
            entry.dates = range;
        }
        return true;
    }

    const json& m_entry;
    ScheduleParse& m_parse;
    std::string m_name;
    std::optional<std::string> m_problem;
};

std::string TwoDigits(const unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02u", value % 100);
    return text;
}

std::string DayText(const std::chrono::year_month_day day, const bool everyYear) {
    std::string text = TwoDigits(static_cast<unsigned>(day.month())) + "-" +
                       TwoDigits(static_cast<unsigned>(day.day()));
    if (everyYear) {
        return text;
    }
    char year[8];
    std::snprintf(year, sizeof year, "%04d", static_cast<int>(day.year()));
    return year + ("-" + text);
}

} // namespace

std::string DescribeProblem(const ScheduleProblem& problem) {
    std::string text;
    if (problem.line > 0) {
        text += "line " + std::to_string(problem.line) + ": ";
    }
    if (!problem.entry.empty()) {
        text += problem.entry + ": ";
    }
    return text + problem.message;
}

ScheduleParse ParseScheduleDocument(const json& document, const std::vector<int>& entryLines,
                                    const int documentLine) {
    ScheduleParse parse;
    const auto fail = [&](std::string message) {
        parse.problems.push_back({{}, documentLine, std::move(message)});
    };
    if (!document.is_object()) {
        fail("a schedule must be an object with \"entries\" (and perhaps \"time_zone\" and "
             "\"default\")");
        return parse;
    }
    Schedule schedule;
    for (const auto& [key, value] : document.items()) {
        if (key != "time_zone" && key != "default" && key != "entries") {
            fail("unknown member \"" + key + "\"");
        }
    }
    if (const auto zone = document.find("time_zone"); zone != document.end()) {
        const std::optional<std::string> bad = zone->is_string()
                                                   ? CheckZoneName(zone->get<std::string>())
                                                   : std::optional<std::string>("must be a string");
        if (bad) {
            fail("time_zone: " + *bad);
        } else {
            schedule.timeZone = zone->get<std::string>();
        }
    }
    if (const auto preset = document.find("default"); preset != document.end()) {
        const std::optional<std::string> bad =
            preset->is_string()
                ? CheckPlainName(preset->get<std::string>(), "a preset", kLongestEntryName)
                : std::optional<std::string>("must be a preset's name");
        if (bad) {
            fail("default: " + *bad);
        } else {
            schedule.defaultPreset = preset->get<std::string>();
        }
    }
    const auto entries = document.find("entries");
    if (entries != document.end()) {
        if (!entries->is_array()) {
            fail("entries must be a list of entries");
        } else if (entries->size() > kMostEntries) {
            fail("a schedule holds at most " + std::to_string(kMostEntries) + " entries");
        } else {
            std::set<std::string> names;
            for (std::size_t i = 0; i < entries->size(); ++i) {
                EntryReader reader((*entries)[i], parse);
                std::optional<Entry> entry = reader.Read();
                const int line = i < entryLines.size() ? entryLines[i] : 0;
                if (!entry) {
                    parse.problems.push_back({reader.Label(i), line, *reader.Problem()});
                    continue;
                }
                if (!names.insert(entry->name).second) {
                    parse.problems.push_back(
                        {reader.Label(i), line, "another entry has the same name"});
                    continue;
                }
                schedule.entries.push_back(std::move(*entry));
            }
        }
    }
    if (parse.problems.empty()) {
        parse.schedule = std::move(schedule);
    }
    return parse;
}

ScheduleParse ParseScheduleJson(const std::string_view text) {
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        ScheduleParse parse;
        parse.problems.push_back({{}, 0, "the schedule is not well-formed JSON"});
        return parse;
    }
    return ParseScheduleDocument(document, {}, 0);
}

std::string TimeOfDayText(const minutes time) {
    return TwoDigits(static_cast<unsigned>(time.count() / 60)) + ":" +
           TwoDigits(static_cast<unsigned>(time.count() % 60));
}

std::string WallTimeText(const WallTime time) {
    const auto day = std::chrono::floor<days>(time);
    return DayText(std::chrono::year_month_day(day), false) + "T" +
           TimeOfDayText(std::chrono::floor<minutes>(time - day));
}

std::string ScheduleJson(const Schedule& schedule) {
    json document = json::object();
    if (schedule.timeZone) {
        document["time_zone"] = *schedule.timeZone;
    }
    if (!schedule.defaultPreset.empty()) {
        document["default"] = schedule.defaultPreset;
    }
    json entries = json::array();
    for (const Entry& entry : schedule.entries) {
        json item = {{"name", entry.name}};
        if (entry.content.slots) {
            item["slots"] = SlotsToJson(*entry.content.slots);
        } else {
            item["preset"] = entry.content.preset;
        }
        if (entry.once) {
            item["once"] = WallTimeText(entry.at);
        } else {
            if (entry.weekdays != kEveryDay) {
                json list = json::array();
                // Monday first, as a week is read.
                for (const int day : {1, 2, 3, 4, 5, 6, 0}) {
                    if ((entry.weekdays & (1U << day)) != 0) {
                        list.push_back(kDayNames[static_cast<std::size_t>(day)]);
                    }
                }
                item["days"] = std::move(list);
            }
            item["start"] = TimeOfDayText(entry.start);
            item["end"] = TimeOfDayText(entry.end);
            if (entry.dates) {
                item["from"] = DayText(entry.dates->first, entry.dates->everyYear);
                item["to"] = DayText(entry.dates->last, entry.dates->everyYear);
            }
        }
        item["priority"] = entry.priority;
        entries.push_back(std::move(item));
    }
    document["entries"] = std::move(entries);
    return DumpJson(document);
}

} // namespace ledsign::schedule
