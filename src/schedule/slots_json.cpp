#include "schedule/slots_json.h"

namespace ledsign::schedule {

using nlohmann::json;

std::optional<Slots> SlotsFromJson(const json& list, std::string& problem) {
    if (!list.is_array() || list.size() != signtext::kDownloadSlotCount) {
        problem = "slots must be a list of four slots, each {\"text\": \"...\", \"speed\": 1, "
                  "\"luminance\": 1}";
        return std::nullopt;
    }
    Slots slots{};
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const json& item = list[i];
        const std::string where = "slot " + std::to_string(i + 1) + ": ";
        if (!item.is_object()) {
            problem = where + "must be an object with text, speed and luminance";
            return std::nullopt;
        }
        for (const auto& [key, value] : item.items()) {
            if (key != "text" && key != "speed" && key != "luminance") {
                problem = where + "unknown member \"" + key + "\"";
                return std::nullopt;
            }
        }
        const auto text = item.find("text");
        if (text == item.end() || !text->is_string()) {
            problem = where + "text must be a string";
            return std::nullopt;
        }
        slots[i].text = text->get<std::string>();
        for (const auto& [name, target] :
             {std::pair{"speed", &slots[i].speed}, std::pair{"luminance", &slots[i].luminance}}) {
            const auto level = item.find(name);
            if (level == item.end()) {
                *target = signtext::kMinLevel;
                continue;
            }
            if (!level->is_number_integer() || level->get<std::int64_t>() < signtext::kMinLevel ||
                level->get<std::int64_t>() > signtext::kMaxLevel) {
                problem = where + name + " must be a whole number from 1 to 9";
                return std::nullopt;
            }
            *target = level->get<int>();
        }
    }
    return slots;
}

json SlotsToJson(const Slots& slots) {
    json list = json::array();
    for (const signtext::MessageSlot& slot : slots) {
        list.push_back({{"text", slot.text}, {"speed", slot.speed}, {"luminance", slot.luminance}});
    }
    return list;
}

std::string DumpJson(const json& document) {
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace ledsign::schedule
