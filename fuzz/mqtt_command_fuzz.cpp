// What arrives on the command topics: a topic (the input's first line) and a payload (the
// rest), read as the MQTT client reads them. Nothing may crash; a command that parses names only
// slots 1 to 4 and levels 1 to 9 and carries texts that are the payload's own UTF-8; a refusal
// says why with every control character escaped; and the state published for any text is one
// the entities' pattern and limit accept.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "mqtt/commands.h"
#include "mqtt/discovery.h"
#include "mqtt/topics.h"
#include "signtext/sign_charset.h"

namespace {

using namespace ledsign::mqtt;

bool IsShownSafely(const std::string_view text) {
    return std::ranges::none_of(text, [](const char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

void CheckParsed(const ParsedCommand& command, const std::string_view payload) {
    for (const SlotChange& change : command.changes) {
        FUZZ_CHECK(change.slot >= 1 && change.slot <= 4);
        FUZZ_CHECK(!change.speed || (*change.speed >= 1 && *change.speed <= 9));
        FUZZ_CHECK(!change.luminance || (*change.luminance >= 1 && *change.luminance <= 9));
    }
    switch (command.kind) {
    case CommandKind::Text:
    case CommandKind::Notify:
        FUZZ_CHECK(command.changes.size() == 1 && command.changes[0].text == payload);
        break;
    case CommandKind::Speed:
    case CommandKind::Luminance:
        FUZZ_CHECK(command.changes.size() == 1 && !command.changes[0].text);
        break;
    case CommandKind::Download:
        FUZZ_CHECK(command.changes.empty());
        break;
    case CommandKind::Slot:
        FUZZ_CHECK(command.changes.size() == 1);
        break;
    case CommandKind::Slots:
        FUZZ_CHECK(command.changes.size() == 4);
        for (int slot = 1; slot <= 4; ++slot) {
            const SlotChange& change = command.changes[static_cast<std::size_t>(slot - 1)];
            FUZZ_CHECK(change.slot == slot && change.text && change.speed && change.luminance);
        }
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = std::min(input.find('\n'), input.size());
    const std::string_view topic = input.substr(0, lineEnd);
    const std::string_view payload = input.substr(std::min(lineEnd + 1, input.size()));

    static const TopicScheme topics("ledsign", "hall", "homeassistant");
    const TopicScheme::Incoming incoming = topics.Classify(topic);
    if (incoming.kind == TopicScheme::Incoming::Kind::SignCommand ||
        incoming.kind == TopicScheme::Incoming::Kind::GroupCommand) {
        FUZZ_CHECK(topic.starts_with("ledsign/"));
        const CommandParse parse = ParseCommandPayload(incoming.command, payload);
        if (const auto* command = std::get_if<ParsedCommand>(&parse)) {
            CheckParsed(*command, payload);
        } else {
            const std::string& reason = std::get<CommandError>(parse).reason;
            FUZZ_CHECK(!reason.empty() && IsShownSafely(reason));
        }
    }

    const std::string state = TextState(payload);
    FUZZ_CHECK(state.size() <= 120);
    FUZZ_CHECK(std::ranges::all_of(state, [](const char c) {
        return ledsign::signtext::LookupSignCode(c).has_value();
    }));
    return 0;
}
