#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ledsign::mqtt {

// The largest command payload taken, as the HTTP API takes the largest body: a command of all
// four slots fits many times over.
inline constexpr std::size_t kMaxCommandBytes = 16 * 1024;

// What a command topic asks for, from the last levels of its name ("text/2/set").
enum class CommandKind {
    Text,      // text/N/set: slot N's text, the payload as it is
    Speed,     // speed/N/set: slot N's speed, 1 to 9
    Luminance, // luminance/N/set: slot N's luminance, 1 to 9
    Download,  // download/set: the four slots as they stand, sent again (PRESS)
    Notify,    // notify/set: a message for slot 1, the other slots as they stand
    Slot,      // slot/set: {"slot": N, "text": ..., "speed": ..., "luminance": ...}
    Slots,     // slots/set: {"slots": [four slots]}, as the HTTP API's PUT of the slots
};
const char* CommandKindName(CommandKind kind);

struct CommandAddress {
    CommandKind kind = CommandKind::Download;
    // Text, Speed and Luminance: the slot in the topic as given; only "1" to "4" is a slot,
    // anything else is refused with the payload (so that text/7/set is answered, not ignored).
    std::string slotLevel;
};

// The command that the end of a topic (after a sign's or group's root and its '/') names;
// none when it names none.
std::optional<CommandAddress> ParseCommandLeaf(std::string_view leaf);
// The end of the topic of a command ("text/2/set", "download/set").
std::string CommandLeaf(CommandKind kind, int slot = 0);

// One slot's change; what is not given stays as the slot stands when the command is applied.
struct SlotChange {
    int slot = 1;                    // 1 to 4
    std::optional<std::string> text; // as received, UTF-8; cleaned by the service as over HTTP
    std::optional<int> speed;        // 1 to 9
    std::optional<int> luminance;    // 1 to 9
    bool operator==(const SlotChange&) const = default;
};

// A command that parsed: the changes to make to the sign's slots as they stand, then a download
// of the four slots (with no changes: the slots as they stand).
struct ParsedCommand {
    CommandKind kind = CommandKind::Download;
    std::vector<SlotChange> changes;
    // Refuse a text with characters the sign cannot show instead of dropping them ("strict"
    // of the JSON commands, as over HTTP).
    bool strict = false;
};

// A payload that did not parse: what was wrong, for a person (text from the payload escaped).
struct CommandError {
    std::string reason;
};

using CommandParse = std::variant<ParsedCommand, CommandError>;

// Reads the payload of a command. Nothing here cleans a text or checks its length: that is the
// service's, the same as for the HTTP API.
CommandParse ParseCommandPayload(const CommandAddress& address, std::string_view payload);

} // namespace ledsign::mqtt
