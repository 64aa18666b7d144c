#include "schedule/schedule_toml.h"

#include <cstdio>

#include "schedule/schedule_document.h"

namespace ledsign::schedule {

using nlohmann::json;

namespace {

std::string Padded(const unsigned value, const int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*u", width, value);
    return text;
}

std::string TimeText(const toml::time& time) {
    std::string text = Padded(time.hour, 2) + ":" + Padded(time.minute, 2);
    // Seconds are kept so the reader refuses them: a schedule counts in minutes.
    if (time.second != 0 || time.nanosecond != 0) {
        text += ":" + Padded(time.second, 2);
    }
    return text;
}

std::string DateText(const toml::date& date) {
    return Padded(date.year, 4) + "-" + Padded(date.month, 2) + "-" + Padded(date.day, 2);
}

// TOML's values as the JSON reader expects them: times of day, dates and local date-times as
// strings in the JSON's forms. A date-time with an offset keeps it, and is refused there: a
// schedule's times are wall times of its zone.
json ToJson(const toml::node& node) {
    if (const toml::table* table = node.as_table()) {
        json object = json::object();
        for (const auto& [key, value] : *table) {
            object[std::string(key.str())] = ToJson(value);
        }
        return object;
    }
    if (const toml::array* array = node.as_array()) {
        json list = json::array();
        for (const toml::node& item : *array) {
            list.push_back(ToJson(item));
        }
        return list;
    }
    if (const auto* text = node.as_string()) {
        return text->get();
    }
    if (const auto* number = node.as_integer()) {
        return number->get();
    }
    if (const auto* number = node.as_floating_point()) {
        return number->get();
    }
    if (const auto* flag = node.as_boolean()) {
        return flag->get();
    }
    if (const auto* time = node.as_time()) {
        return TimeText(time->get());
    }
    if (const auto* date = node.as_date()) {
        return DateText(date->get());
    }
    if (const auto* moment = node.as_date_time()) {
        const toml::date_time& value = moment->get();
        std::string text = DateText(value.date) + "T" + TimeText(value.time);
        if (value.offset) {
            text += value.offset->minutes == 0 ? "Z" : "+offset";
        }
        return text;
    }
    return nullptr;
}

} // namespace

ScheduleParse ParseScheduleToml(const toml::node& schedule) {
    const int line = static_cast<int>(schedule.source().begin.line);
    const json document = ToJson(schedule);
    std::vector<int> entryLines;
    if (const toml::table* table = schedule.as_table()) {
        if (const toml::array* entries = (*table)["entries"].as_array()) {
            for (const toml::node& entry : *entries) {
                entryLines.push_back(static_cast<int>(entry.source().begin.line));
            }
        }
    }
    ScheduleParse parse = ParseScheduleDocument(document, entryLines, line);
    if (!schedule.is_table()) {
        parse.problems.front().message =
            "schedule must be a table: [signs.NAME.schedule] with [[signs.NAME.schedule.entries]]";
    }
    return parse;
}

} // namespace ledsign::schedule
