#include "mqtt/commands.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <span>
#include <utility>

#include "signtext/terminal_text.h"

namespace ledsign::mqtt {

using nlohmann::json;

namespace {

constexpr int kSlotCount = 4;
constexpr std::size_t kExcerptBytes = 40;

// A piece of the payload for a message: its start, escaped, in quotes.
std::string Excerpt(const std::string_view payload) {
    const bool cut = payload.size() > kExcerptBytes;
    return "'" + signtext::EscapeForTerminal(payload.substr(0, kExcerptBytes)) +
           (cut ? "...'" : "'");
}

bool IsUtf8(std::string_view text) {
    while (!text.empty()) {
        const signtext::Utf8Character character = signtext::DecodeUtf8(text);
        if (!character.decoded) {
            return false;
        }
        text.remove_prefix(character.length);
    }
    return true;
}

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n";
    const std::size_t start = text.find_first_not_of(kBlank);
    if (start == std::string_view::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(kBlank) - start + 1);
}

// "5", and "5.0" as a slider may send it; none for anything else.
std::optional<int> LevelText(const std::string_view payload) {
    std::string_view text = Trimmed(payload);
    if (const std::size_t point = text.find('.'); point != std::string_view::npos) {
        const std::string_view fraction = text.substr(point + 1);
        if (fraction.empty() || fraction.find_first_not_of('0') != std::string_view::npos) {
            return std::nullopt;
        }
        text = text.substr(0, point);
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> SlotNumber(const std::string_view level) {
    if (level.size() == 1 && level[0] >= '1' && level[0] < '1' + kSlotCount) {
        return level[0] - '0';
    }
    return std::nullopt;
}

CommandError Error(std::string reason) {
    return CommandError{std::move(reason)};
}

// The members of `object` that are not among `known`: the first, for the message.
std::optional<std::string> UnknownMember(const json& object,
                                         const std::span<const std::string_view> known) {
    for (const auto& [key, value] : object.items()) {
        bool found = false;
        for (const std::string_view name : known) {
            found = found || key == name;
        }
        if (!found) {
            return key;
        }
    }
    return std::nullopt;
}

std::string KnownList(const std::span<const std::string_view> known) {
    std::string list;
    std::size_t index = 0;
    for (const std::string_view name : known) {
        list += (index == 0 ? "" : index + 1 == known.size() ? " and " : ", ") + std::string(name);
        ++index;
    }
    return list;
}

// A level from member `name` of `object`; `problem` set when it is there and not 1 to 9.
std::optional<int> JsonLevel(const json& object, const char* name, const std::string& where,
                             std::optional<std::string>& problem) {
    const auto found = object.find(name);
    if (found == object.end()) {
        return std::nullopt;
    }
    if (!found->is_number_integer() || found->get<std::int64_t>() < 1 ||
        found->get<std::int64_t>() > 9) {
        problem = where + name + " must be a whole number from 1 to 9";
        return std::nullopt;
    }
    return found->get<int>();
}

std::optional<bool> JsonStrict(const json& object, std::optional<std::string>& problem) {
    const auto found = object.find("strict");
    if (found == object.end()) {
        return false;
    }
    if (!found->is_boolean()) {
        problem = "strict must be true or false";
        return std::nullopt;
    }
    return found->get<bool>();
}

// The payload as a JSON object, or what is wrong with it.
std::variant<json, CommandError> JsonObject(const std::string_view payload, const char* topic) {
    json document = json::parse(payload, nullptr, false);
    if (document.is_discarded()) {
        return Error(std::string("the payload is not well-formed JSON; ") + topic +
                     " takes a JSON object");
    }
    if (!document.is_object()) {
        return Error(std::string(topic) + " takes a JSON object, not " + document.type_name());
    }
    return document;
}

CommandParse ParseSlot(const std::string_view payload) {
    static constexpr std::array<std::string_view, 5> kKnown = {"slot", "text", "speed", "luminance",
                                                               "strict"};
    auto parsed = JsonObject(payload, "slot/set");
    if (auto* error = std::get_if<CommandError>(&parsed)) {
        return *error;
    }
    const json& body = std::get<json>(parsed);
    if (const auto unknown = UnknownMember(body, kKnown)) {
        return Error("slot/set has no member '" + signtext::EscapeForTerminal(*unknown) +
                     "'; its members are " + KnownList(kKnown));
    }
    const auto number = body.find("slot");
    if (number == body.end()) {
        return Error("slot/set needs \"slot\": a whole number from 1 to 4");
    }
    if (!number->is_number_integer() || number->get<std::int64_t>() < 1 ||
        number->get<std::int64_t>() > kSlotCount) {
        return Error("\"slot\" must be a whole number from 1 to 4; got " +
                     signtext::EscapeForTerminal(number->dump()));
    }
    SlotChange change;
    change.slot = number->get<int>();
    const std::string where = "slot " + std::to_string(change.slot) + ": ";
    if (const auto text = body.find("text"); text != body.end()) {
        if (!text->is_string()) {
            return Error(where + "text must be a string");
        }
        change.text = text->get<std::string>();
    }
    std::optional<std::string> problem;
    change.speed = JsonLevel(body, "speed", where, problem);
    change.luminance = JsonLevel(body, "luminance", where, problem);
    const std::optional<bool> strict = JsonStrict(body, problem);
    if (problem) {
        return Error(*problem);
    }
    return ParsedCommand{CommandKind::Slot, {std::move(change)}, *strict};
}

CommandParse ParseSlots(const std::string_view payload) {
    static constexpr std::array<std::string_view, 2> kKnown = {"slots", "strict"};
    static constexpr std::array<std::string_view, 3> kSlotKnown = {"text", "speed", "luminance"};
    auto parsed = JsonObject(payload, "slots/set");
    if (auto* error = std::get_if<CommandError>(&parsed)) {
        return *error;
    }
    const json& body = std::get<json>(parsed);
    if (const auto unknown = UnknownMember(body, kKnown)) {
        return Error("slots/set has no member '" + signtext::EscapeForTerminal(*unknown) +
                     "'; its members are " + KnownList(kKnown));
    }
    const auto list = body.find("slots");
    if (list == body.end() || !list->is_array() || list->size() != kSlotCount) {
        return Error("slots/set needs \"slots\": a list of four slots, each {\"text\": \"...\", "
                     "\"speed\": 1, \"luminance\": 1}");
    }
    ParsedCommand command{CommandKind::Slots, {}, false};
    std::optional<std::string> problem;
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        const json& item = (*list)[static_cast<std::size_t>(slot - 1)];
        const std::string where = "slot " + std::to_string(slot) + ": ";
        if (!item.is_object()) {
            return Error(where + "must be an object with text, speed and luminance");
        }
        if (const auto unknown = UnknownMember(item, kSlotKnown)) {
            return Error(where + "has no member '" + signtext::EscapeForTerminal(*unknown) +
                         "'; its members are " + KnownList(kSlotKnown));
        }
        const auto text = item.find("text");
        if (text == item.end() || !text->is_string()) {
            return Error(where + "text must be a string");
        }
        // The levels not given are 1, as a slot of the HTTP API's PUT.
        SlotChange change{slot, text->get<std::string>(), 1, 1};
        if (const auto speed = JsonLevel(item, "speed", where, problem)) {
            change.speed = speed;
        }
        if (const auto luminance = JsonLevel(item, "luminance", where, problem)) {
            change.luminance = luminance;
        }
        if (problem) {
            return Error(*problem);
        }
        command.changes.push_back(std::move(change));
    }
    const std::optional<bool> strict = JsonStrict(body, problem);
    if (problem) {
        return Error(*problem);
    }
    command.strict = *strict;
    return command;
}

constexpr std::array<std::pair<CommandKind, std::string_view>, 7> kKindNames = {{
    {CommandKind::Text, "text"},
    {CommandKind::Speed, "speed"},
    {CommandKind::Luminance, "luminance"},
    {CommandKind::Download, "download"},
    {CommandKind::Notify, "notify"},
    {CommandKind::Slot, "slot"},
    {CommandKind::Slots, "slots"},
}};

bool TakesSlotLevel(const CommandKind kind) {
    return kind == CommandKind::Text || kind == CommandKind::Speed ||
           kind == CommandKind::Luminance;
}

} // namespace

const char* CommandKindName(const CommandKind kind) {
    for (const auto& [known, name] : kKindNames) {
        if (known == kind) {
            return name.data();
        }
    }
    return "?";
}

std::optional<CommandAddress> ParseCommandLeaf(const std::string_view leaf) {
    constexpr std::string_view kSet = "/set";
    if (!leaf.ends_with(kSet)) {
        return std::nullopt;
    }
    const std::string_view rest = leaf.substr(0, leaf.size() - kSet.size());
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    for (const auto& [kind, known] : kKindNames) {
        if (name != known) {
            continue;
        }
        if (TakesSlotLevel(kind) != (slash != std::string_view::npos)) {
            return std::nullopt;
        }
        if (!TakesSlotLevel(kind)) {
            return CommandAddress{kind, {}};
        }
        const std::string_view level = rest.substr(slash + 1);
        if (level.find('/') != std::string_view::npos) {
            return std::nullopt;
        }
        return CommandAddress{kind, std::string(level)};
    }
    return std::nullopt;
}

std::string CommandLeaf(const CommandKind kind, const int slot) {
    const std::string name = CommandKindName(kind);
    return TakesSlotLevel(kind) ? name + "/" + std::to_string(slot) + "/set" : name + "/set";
}

CommandParse ParseCommandPayload(const CommandAddress& address, const std::string_view payload) {
    const std::string topic = TakesSlotLevel(address.kind)
                                  ? std::string(CommandKindName(address.kind)) + "/" +
                                        signtext::EscapeForTerminal(address.slotLevel) + "/set"
                                  : CommandLeaf(address.kind);
    if (payload.size() > kMaxCommandBytes) {
        return Error("the payload has " + std::to_string(payload.size()) +
                     " bytes; a command takes at most " + std::to_string(kMaxCommandBytes));
    }
    if (!IsUtf8(payload)) {
        return Error("the payload is not UTF-8 text: " + Excerpt(payload));
    }
    std::optional<int> slot;
    if (TakesSlotLevel(address.kind)) {
        slot = SlotNumber(address.slotLevel);
        if (!slot) {
            return Error("there is no slot " + Excerpt(address.slotLevel) + " in " + topic +
                         "; the slots are 1 to 4");
        }
    }
    switch (address.kind) {
    case CommandKind::Text:
        return ParsedCommand{address.kind, {SlotChange{*slot, std::string(payload), {}, {}}}};
    case CommandKind::Notify:
        return ParsedCommand{address.kind, {SlotChange{1, std::string(payload), {}, {}}}};
    case CommandKind::Speed:
    case CommandKind::Luminance: {
        const std::optional<int> level = LevelText(payload);
        if (!level || *level < 1 || *level > 9) {
            return Error(topic + " takes a whole number from 1 to 9; got " + Excerpt(payload));
        }
        SlotChange change{*slot, {}, {}, {}};
        (address.kind == CommandKind::Speed ? change.speed : change.luminance) = *level;
        return ParsedCommand{address.kind, {std::move(change)}};
    }
    case CommandKind::Download:
        if (!payload.empty() && Trimmed(payload) != "PRESS") {
            return Error("download/set takes PRESS (or nothing); got " + Excerpt(payload));
        }
        return ParsedCommand{address.kind, {}};
    case CommandKind::Slot:
        return ParseSlot(payload);
    case CommandKind::Slots:
        return ParseSlots(payload);
    }
    return Error("unknown command");
}

} // namespace ledsign::mqtt
