#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <set>

#include "mqtt/discovery.h"
#include "signtext/sign_charset.h"

namespace ledsign::mqtt {
namespace {

using nlohmann::json;

std::string SignCharacters() {
    std::string characters;
    for (std::size_t i = 0; i < signtext::kSignCharCount; ++i) {
        characters += static_cast<char>(signtext::SignCharset[i].character);
    }
    return characters;
}

// The pattern as a browser's input takes it (ECMAScript), anchored at its start only, as Home
// Assistant matches it.
TEST(TextPatternTest, AcceptsExactlyTheSignsCharacters) {
    const std::string& pattern = TextPattern();
    ASSERT_TRUE(pattern.ends_with("]*$"));
    const std::regex regex(pattern, std::regex::ECMAScript);
    const auto accepts = [&](const std::string& text) {
        return std::regex_search(text, regex, std::regex_constants::match_continuous);
    };
    const std::string set = SignCharacters();
    EXPECT_TRUE(accepts(set));
    EXPECT_TRUE(accepts(""));
    for (int byte = 1; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool inSet = set.find(c) != std::string::npos;
        EXPECT_EQ(accepts(std::string(1, c)), inSet) << "byte " << byte;
        // One character outside the set after good ones: refused as a whole (the '$').
        if (!inSet) {
            EXPECT_FALSE(accepts("HELLO" + std::string(1, c))) << "byte " << byte;
        }
    }
    EXPECT_FALSE(accepts("caf\xC3\xA9"));
    EXPECT_FALSE(accepts("HELLO\n"));
}

TEST(TextStateTest, IsAlwaysOneThePatternAndTheLimitAccept) {
    const struct {
        std::string text;
        std::string state;
    } cases[] = {
        {"Hello [world]", "HELLO WORLD"},
        {"caf\xC3\xA9\n", "CAF"},
        {"\xFF", ""},
        {std::string(130, 'a'), std::string(120, 'A')},
        {std::string(125, '[') + "OK", "OK"},
    };
    const std::regex regex(TextPattern());
    for (const auto& test : cases) {
        const std::string state = TextState(test.text);
        EXPECT_EQ(state, test.state);
        EXPECT_TRUE(std::regex_search(state, regex, std::regex_constants::match_continuous));
        EXPECT_LE(state.size(), 120u);
    }
}

TEST(DiscoveryDocumentTest, OneDeviceWithItsComponents) {
    const TopicScheme topics("ledsign", "hall", "homeassistant");
    const json document = json::parse(DiscoveryDocument(topics, "lobby", {"1.2.3", std::nullopt}));
    EXPECT_EQ(document["dev"]["ids"], json::array({"ledsign_hall_lobby"}));
    EXPECT_EQ(document["dev"]["name"], "lobby");
    EXPECT_EQ(document["dev"]["sw"], "1.2.3");
    EXPECT_FALSE(document["dev"].contains("cu")); // the page is on loopback only
    EXPECT_EQ(document["o"]["name"], "ledsign-serve");
    EXPECT_EQ(document["availability_topic"], "ledsign/hall/availability");

    std::map<std::string, int> platforms;
    std::set<std::string> ids;
    const std::regex idCharacters("[a-zA-Z0-9_-]+");
    for (const auto& [key, component] : document["cmps"].items()) {
        EXPECT_TRUE(std::regex_match(key, idCharacters)) << key;
        const std::string id = component["unique_id"];
        EXPECT_TRUE(std::regex_match(id, idCharacters)) << id;
        EXPECT_TRUE(ids.insert(id).second) << id;
        ++platforms[component["p"].get<std::string>()];
        if (component["p"] == "number") {
            EXPECT_EQ(component["min"], 1);
            EXPECT_EQ(component["max"], 9);
            EXPECT_EQ(component["step"], 1);
            EXPECT_EQ(component["mode"], "slider");
        }
        if (component["p"] == "text") {
            EXPECT_EQ(component["max"], 120);
            EXPECT_EQ(component["pattern"], TextPattern());
        }
    }
    EXPECT_EQ(platforms, (std::map<std::string, int>{{"text", 4},
                                                     {"number", 8},
                                                     {"button", 1},
                                                     {"sensor", 2},
                                                     {"event", 1},
                                                     {"notify", 1}}));
    EXPECT_EQ(document["cmps"]["text_3"]["command_topic"], "ledsign/hall/sign/lobby/text/3/set");
    EXPECT_EQ(document["cmps"]["text_3"]["value_template"], "{{ value_json.slots[2].text }}");
    EXPECT_EQ(document["cmps"]["luminance_4"]["command_topic"],
              "ledsign/hall/sign/lobby/luminance/4/set");
    EXPECT_EQ(document["cmps"]["state"]["entity_category"], "diagnostic");
}

TEST(StateDocumentTest, SlotsAreCleanedAndLevelsKeptInRange) {
    SignReport report{"lobby", {}, SignCondition::Ready, std::nullopt};
    report.slots[0] = {"Good morning!", 3, 9};
    report.slots[1] = {"", 0, 12};
    const json slots = json::parse(SlotsDocument(report))["slots"];
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_EQ(slots[0], json::parse(R"({"slot": 1, "text": "GOOD MORNING!", "speed": 3,
                                        "luminance": 9})"));
    EXPECT_EQ(slots[1], json::parse(R"({"slot": 2, "text": "", "speed": 1, "luminance": 9})"));
}

} // namespace
} // namespace ledsign::mqtt
