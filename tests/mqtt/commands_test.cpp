#include <gtest/gtest.h>

#include "mqtt/commands.h"

namespace ledsign::mqtt {
namespace {

struct PayloadCase {
    std::string leaf;
    std::string payload;
    // Parsed: the kind, the changes and strict; refused: a piece of the reason.
    std::optional<ParsedCommand> parsed;
    std::string reason = {};
};

ParsedCommand Parsed(CommandKind kind, std::vector<SlotChange> changes, bool strict = false) {
    return {kind, std::move(changes), strict};
}

class CommandPayloadTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(CommandPayloadTest, ParsesOrSaysWhatIsWrong) {
    const PayloadCase& test = GetParam();
    const std::optional<CommandAddress> address = ParseCommandLeaf(test.leaf);
    ASSERT_TRUE(address) << test.leaf;
    const CommandParse parse = ParseCommandPayload(*address, test.payload);
    if (test.parsed) {
        const auto* command = std::get_if<ParsedCommand>(&parse);
        ASSERT_NE(command, nullptr) << std::get<CommandError>(parse).reason;
        EXPECT_EQ(command->kind, test.parsed->kind);
        EXPECT_EQ(command->changes, test.parsed->changes);
        EXPECT_EQ(command->strict, test.parsed->strict);
    } else {
        const auto* error = std::get_if<CommandError>(&parse);
        ASSERT_NE(error, nullptr);
        EXPECT_NE(error->reason.find(test.reason), std::string::npos) << error->reason;
    }
}

const std::string kTooLong(kMaxCommandBytes + 1, 'A');

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandPayloadTest,
    ::testing::Values(
        // Texts and messages as they come, cleaned later as over HTTP.
        PayloadCase{"text/1/set", "Hello, world!",
                    Parsed(CommandKind::Text, {{1, "Hello, world!", {}, {}}})},
        PayloadCase{"text/4/set", "", Parsed(CommandKind::Text, {{4, "", {}, {}}})},
        PayloadCase{"text/2/set", "caf\xC3\xA9 \xE2\x82\xAC",
                    Parsed(CommandKind::Text, {{2, "caf\xC3\xA9 \xE2\x82\xAC", {}, {}}})},
        PayloadCase{"notify/set", "Fire drill",
                    Parsed(CommandKind::Notify, {{1, "Fire drill", {}, {}}})},
        PayloadCase{"text/1/set", std::string(kMaxCommandBytes, 'A'),
                    Parsed(CommandKind::Text, {{1, std::string(kMaxCommandBytes, 'A'), {}, {}}})},
        PayloadCase{"text/1/set", kTooLong, std::nullopt,
                    "the payload has 16385 bytes; a command takes at most 16384"},
        PayloadCase{"text/1/set", "bad \xFF byte", std::nullopt,
                    "not UTF-8 text: 'bad \\xFF byte'"},
        PayloadCase{"notify/set", "\xED\xA0\x80", std::nullopt, "not UTF-8"}, // a surrogate
        PayloadCase{"text/7/set", "HI", std::nullopt, "there is no slot '7' in text/7/set"},
        PayloadCase{"text/0/set", "HI", std::nullopt, "there is no slot '0'"},
        PayloadCase{"speed/12/set", "3", std::nullopt, "there is no slot '12'"},
        // Levels as a slider or a script sends them.
        PayloadCase{"speed/3/set", "7", Parsed(CommandKind::Speed, {{3, {}, 7, {}}})},
        PayloadCase{"luminance/1/set", " 9.0\n", Parsed(CommandKind::Luminance, {{1, {}, {}, 9}})},
        PayloadCase{"speed/1/set", "0", std::nullopt, "takes a whole number from 1 to 9; got '0'"},
        PayloadCase{"speed/1/set", "10", std::nullopt, "got '10'"},
        PayloadCase{"speed/1/set", "4.5", std::nullopt, "got '4.5'"},
        PayloadCase{"luminance/2/set", "", std::nullopt, "got ''"},
        PayloadCase{"luminance/2/set", "nine", std::nullopt, "got 'nine'"},
        PayloadCase{"speed/1/set", "99999999999999999999", std::nullopt, "whole number"},
        // The button.
        PayloadCase{"download/set", "PRESS", Parsed(CommandKind::Download, {})},
        PayloadCase{"download/set", "", Parsed(CommandKind::Download, {})},
        PayloadCase{"download/set", "\x1B]0;owned\x07", std::nullopt,
                    "takes PRESS (or nothing); got '\\x1B]0;owned\\x07'"},
        // One slot as JSON, as the HTTP API's PATCH.
        PayloadCase{"slot/set", R"({"slot": 2, "text": "Hi", "speed": 3, "luminance": 4})",
                    Parsed(CommandKind::Slot, {{2, "Hi", 3, 4}})},
        PayloadCase{"slot/set", R"({"slot": 1, "text": "[x]", "strict": true})",
                    Parsed(CommandKind::Slot, {{1, "[x]", {}, {}}}, true)},
        PayloadCase{"slot/set", R"({"slot": 7, "text": "Hi"})", std::nullopt,
                    "\"slot\" must be a whole number from 1 to 4; got 7"},
        PayloadCase{"slot/set", R"({"slot": "1"})", std::nullopt, "got \"1\""},
        PayloadCase{"slot/set", R"({"text": "Hi"})", std::nullopt, "needs \"slot\""},
        PayloadCase{"slot/set", R"({"slot": 1, "txt": "Hi"})", std::nullopt,
                    "slot/set has no member 'txt'; its members are slot, text, speed, "
                    "luminance and strict"},
        PayloadCase{"slot/set", R"({"slot": 1, "speed": 0})", std::nullopt,
                    "slot 1: speed must be a whole number from 1 to 9"},
        PayloadCase{"slot/set", R"({"slot": 1, "text": 5})", std::nullopt,
                    "slot 1: text must be a string"},
        PayloadCase{"slot/set", R"({"slot": 1, "strict": "yes"})", std::nullopt,
                    "strict must be true or false"},
        PayloadCase{"slot/set", R"({"slot": 1, "text": "Hi")", std::nullopt,
                    "not well-formed JSON"},
        PayloadCase{"slot/set", R"(["slot", 1])", std::nullopt, "takes a JSON object, not array"},
        PayloadCase{"slot/set", std::string(5000, '[') + std::string(5000, ']'), std::nullopt,
                    "not array"},
        // All four, as the HTTP API's PUT.
        PayloadCase{"slots/set",
                    R"({"slots": [{"text": "A", "speed": 2}, {"text": "B"},
                                  {"text": "", "luminance": 9}, {"text": "D"}]})",
                    Parsed(CommandKind::Slots,
                           {{1, "A", 2, 1}, {2, "B", 1, 1}, {3, "", 1, 9}, {4, "D", 1, 1}})},
        PayloadCase{"slots/set", R"({"slots": [{"text": "A"}]})", std::nullopt,
                    "a list of four slots"},
        PayloadCase{"slots/set",
                    R"({"slots": [{"text": "A"}, {"text": "B"}, {"text": "C"}, {"txt": "D"}]})",
                    std::nullopt, "slot 4: has no member 'txt'"},
        PayloadCase{"slots/set",
                    R"({"slots": [{"text": "A"}, {"text": "B", "speed": 10}, {"text": "C"},
                                  {"text": "D"}]})",
                    std::nullopt, "slot 2: speed must be a whole number from 1 to 9"}));

TEST(CommandLeafTest, NamesOnlyTheCommandsThereAre) {
    const struct {
        std::string leaf;
        std::optional<CommandKind> kind;
        std::string slotLevel = {};
    } cases[] = {
        {"text/1/set", CommandKind::Text, "1"},
        {"luminance/9/set", CommandKind::Luminance, "9"},
        {"download/set", CommandKind::Download},
        {"notify/set", CommandKind::Notify},
        {"slots/set", CommandKind::Slots},
        {"text/set", std::nullopt},
        {"download/1/set", std::nullopt},
        {"text/1/2/set", std::nullopt},
        {"text/1", std::nullopt},
        {"state", std::nullopt},
        {"slots", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& test : cases) {
        const std::optional<CommandAddress> address = ParseCommandLeaf(test.leaf);
        ASSERT_EQ(address.has_value(), test.kind.has_value()) << test.leaf;
        if (address) {
            EXPECT_EQ(address->kind, *test.kind) << test.leaf;
            EXPECT_EQ(address->slotLevel, test.slotLevel) << test.leaf;
            if (!test.slotLevel.empty()) {
                EXPECT_EQ(CommandLeaf(address->kind, std::stoi(test.slotLevel)), test.leaf);
            } else {
                EXPECT_EQ(CommandLeaf(address->kind), test.leaf);
            }
        }
    }
}

} // namespace
} // namespace ledsign::mqtt
