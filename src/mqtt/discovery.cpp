#include "mqtt/discovery.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "signtext/editor_text.h"
#include "signtext/message_cleanup.h"
#include "signtext/sign_charset.h"

namespace ledsign::mqtt {

using nlohmann::json;

namespace {

constexpr int kSlotCount = static_cast<int>(signtext::kDownloadSlotCount);

bool IsAlphanumeric(const unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Escaped inside a class: the characters that are syntax there in some flavour (JavaScript's
// `v` flag, which browsers use for an input's pattern, takes '(' ')' '[' ']' '{' '}' '/' '-'
// '|' only escaped). The other punctuation stays bare, as `u` and `v` refuse its escapes.
bool NeedsEscape(const unsigned char c) {
    return std::string_view("^$\\.*+?()[]{}|/-").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

std::string BuildTextPattern() {
    std::vector<unsigned char> characters;
    for (const signtext::SignCharPair& pair : signtext::SignCharset) {
        if (pair.character == 0) {
            break;
        }
        characters.push_back(pair.character);
    }
    std::ranges::sort(characters);
    // A '$' also matches before a final line break (in Python's `re`, which Home Assistant
    // checks states with): the look-ahead refuses a line break anywhere.
    std::string pattern = "^(?!.*\\n)[";
    for (std::size_t i = 0; i < characters.size();) {
        // A run of three or more letters or digits in a row as a range (A-Z, 0-9).
        std::size_t end = i;
        while (end + 1 < characters.size() && IsAlphanumeric(characters[i]) &&
               IsAlphanumeric(characters[end + 1]) && characters[end + 1] == characters[end] + 1) {
            ++end;
        }
        if (end - i >= 2) {
            pattern += static_cast<char>(characters[i]);
            pattern += '-';
            pattern += static_cast<char>(characters[end]);
            i = end + 1;
            continue;
        }
        if (NeedsEscape(characters[i])) {
            pattern += '\\';
        }
        pattern += static_cast<char>(characters[i]);
        ++i;
    }
    return pattern + "]*$";
}

json Names(const auto& names) {
    json list = json::array();
    for (const char* name : names) {
        list.push_back(name);
    }
    return list;
}

} // namespace

const std::string& TextPattern() {
    static const std::string pattern = BuildTextPattern();
    return pattern;
}

std::string TextState(const std::string_view text) {
    std::string cleaned = signtext::CleanMessage(text).text;
    if (cleaned.size() > signtext::kMaxMessageLength) {
        cleaned.resize(signtext::kMaxMessageLength);
    }
    return cleaned;
}

std::string DiscoveryDocument(const TopicScheme& topics, const std::string_view sign,
                              const DeviceFacts& facts) {
    const std::string device = topics.DeviceId(sign);
    const std::string root = topics.SignRoot(sign);
    const std::string slots = topics.Slots(sign);

    json dev = {{"ids", json::array({device})},
                {"name", sign},
                {"mdl", "LED message sign"},
                {"sw", facts.softwareVersion}};
    if (facts.configurationUrl) {
        dev["cu"] = *facts.configurationUrl;
    }
    json components = json::object();
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        const std::string number = std::to_string(slot);
        const std::string value = "{{ value_json.slots[" + std::to_string(slot - 1) + "].";
        components["text_" + number] = {
            {"p", "text"},
            {"name", "Slot " + number},
            {"unique_id", device + "_text_" + number},
            {"command_topic", topics.Command(root, CommandKind::Text, slot)},
            {"state_topic", slots},
            {"value_template", value + "text }}"},
            {"mode", "text"},
            {"min", 0},
            {"max", signtext::kMaxMessageLength},
            {"pattern", TextPattern()},
            {"icon", "mdi:message-text"}};
        for (const auto& [kind, name, label, icon] :
             {std::tuple{CommandKind::Speed, "speed", " speed", "mdi:speedometer"},
              std::tuple{CommandKind::Luminance, "luminance", " luminance", "mdi:brightness-6"}}) {
            components[std::string(name) + "_" + number] = {
                {"p", "number"},
                {"name", "Slot " + number + label},
                {"unique_id", device + "_" + name + "_" + number},
                {"command_topic", topics.Command(root, kind, slot)},
                {"state_topic", slots},
                {"value_template", value + name + " }}"},
                {"min", signtext::kMinLevel},
                {"max", signtext::kMaxLevel},
                {"step", 1},
                {"mode", "slider"},
                {"icon", icon}};
        }
    }
    components["download"] = {{"p", "button"},
                              {"name", "Download"},
                              {"unique_id", device + "_download"},
                              {"command_topic", topics.Command(root, CommandKind::Download)},
                              {"payload_press", "PRESS"},
                              {"icon", "mdi:upload"}};
    components["state"] = {{"p", "sensor"},
                           {"name", "State"},
                           {"unique_id", device + "_state"},
                           {"state_topic", topics.SignState(sign)},
                           {"device_class", "enum"},
                           {"options", Names(kSignConditionNames)},
                           {"entity_category", "diagnostic"}};
    components["outcome"] = {{"p", "sensor"},
                             {"name", "Last outcome"},
                             {"unique_id", device + "_outcome"},
                             {"state_topic", topics.Outcome(sign)},
                             {"device_class", "enum"},
                             {"options", Names(kDownloadOutcomeNames)},
                             {"entity_category", "diagnostic"}};
    json eventTypes = Names(kDownloadOutcomeNames);
    eventTypes.push_back(kRefusedEventType);
    components["event"] = {{"p", "event"},
                           {"name", "Download outcome"},
                           {"unique_id", device + "_event"},
                           {"state_topic", topics.Events(sign)},
                           {"event_types", std::move(eventTypes)}};
    components["notify"] = {{"p", "notify"},
                            {"name", "Message"},
                            {"unique_id", device + "_notify"},
                            {"command_topic", topics.Command(root, CommandKind::Notify)}};

    const json document = {{"dev", std::move(dev)},
                           {"o", {{"name", "ledsign-serve"}, {"sw", facts.softwareVersion}}},
                           {"cmps", std::move(components)},
                           {"availability_topic", topics.Availability()},
                           {"payload_available", "online"},
                           {"payload_not_available", "offline"},
                           {"qos", 1}};
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string SlotsDocument(const SignReport& report) {
    json slots = json::array();
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        const signtext::MessageSlot& given = report.slots[static_cast<std::size_t>(slot - 1)];
        slots.push_back(
            {{"slot", slot},
             {"text", TextState(given.text)},
             {"speed", std::clamp(given.speed, signtext::kMinLevel, signtext::kMaxLevel)},
             {"luminance", std::clamp(given.luminance, signtext::kMinLevel, signtext::kMaxLevel)}});
    }
    return json{{"slots", std::move(slots)}}.dump();
}

std::string DownloadEventDocument(const DownloadEnd& end, const std::string& jobUrl) {
    json event = {{"event_type", kDownloadOutcomeNames[static_cast<std::size_t>(end.outcome)]},
                  {"job", end.job}};
    if (!jobUrl.empty()) {
        event["url"] = jobUrl;
    }
    if (!end.detail.empty()) {
        event["detail"] = end.detail;
    }
    return event.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string RefusedEventDocument(const std::string_view topic, const std::string_view reason) {
    return json{{"event_type", kRefusedEventType}, {"topic", topic}, {"detail", reason}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

std::string ErrorDocument(const std::string_view topic, const std::string_view reason) {
    return json{{"topic", topic}, {"error", reason}}.dump(-1, ' ', false,
                                                          json::error_handler_t::replace);
}

} // namespace ledsign::mqtt
