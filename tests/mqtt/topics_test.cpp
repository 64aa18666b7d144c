#include <gtest/gtest.h>

#include "mqtt/topics.h"

namespace ledsign::mqtt {
namespace {

using Kind = TopicScheme::Incoming::Kind;

TEST(TopicSchemeTest, EveryTopicComesFromTheConfiguration) {
    const TopicScheme topics("site/signs", "hall-2", "ha");
    EXPECT_EQ(topics.Availability(), "site/signs/hall-2/availability");
    EXPECT_EQ(topics.Errors(), "site/signs/hall-2/error");
    EXPECT_EQ(topics.Slots("lobby"), "site/signs/hall-2/sign/lobby/slots");
    EXPECT_EQ(topics.SignState("lobby"), "site/signs/hall-2/sign/lobby/state");
    EXPECT_EQ(topics.Outcome("lobby"), "site/signs/hall-2/sign/lobby/outcome");
    EXPECT_EQ(topics.Events("lobby"), "site/signs/hall-2/sign/lobby/event");
    EXPECT_EQ(topics.Command(topics.GroupRoot("all"), CommandKind::Luminance, 3),
              "site/signs/group/all/luminance/3/set");
    EXPECT_EQ(topics.Discovery("lobby"), "ha/device/ledsign_hall-2_lobby/config");
    EXPECT_EQ(topics.HomeAssistantStatus(), "ha/status");
    EXPECT_EQ(topics.SignStateFilter(), "site/signs/hall-2/sign/+/state");
    for (const std::string& filter : topics.CommandFilters(topics.SignRoot("lobby"))) {
        EXPECT_TRUE(filter.starts_with("site/signs/hall-2/sign/lobby/")) << filter;
        EXPECT_EQ(filter.find('#'), std::string::npos) << filter;
    }
}

TEST(TopicSchemeTest, ClassifiesWhatArrives) {
    const TopicScheme topics("ledsign", "hall", "homeassistant");
    const struct {
        std::string topic;
        Kind kind;
        std::string name = {};
        CommandKind command = CommandKind::Download;
    } cases[] = {
        {"ledsign/hall/sign/lobby/text/2/set", Kind::SignCommand, "lobby", CommandKind::Text},
        {"ledsign/hall/sign/lobby/download/set", Kind::SignCommand, "lobby"},
        {"ledsign/group/all/notify/set", Kind::GroupCommand, "all", CommandKind::Notify},
        {"ledsign/hall/sign/old-sign/state", Kind::SignState, "old-sign"},
        {"homeassistant/status", Kind::HomeAssistantStatus},
        {"ledsign/group/all/state", Kind::Other},
        {"ledsign/hall/sign/lobby/slots", Kind::Other},
        {"ledsign/hall/sign/lobby", Kind::Other},
        {"ledsign/other-service/sign/lobby/text/1/set", Kind::Other},
        {"ledsign/hall/sign/lo+by/text/1/set", Kind::Other},
        {"ledsign/hall/availability", Kind::Other},
    };
    for (const auto& test : cases) {
        const TopicScheme::Incoming incoming = topics.Classify(test.topic);
        EXPECT_EQ(incoming.kind, test.kind) << test.topic;
        if (incoming.kind != Kind::Other && incoming.kind != Kind::HomeAssistantStatus) {
            EXPECT_EQ(incoming.name, test.name) << test.topic;
        }
        if (incoming.kind == Kind::SignCommand || incoming.kind == Kind::GroupCommand) {
            EXPECT_EQ(incoming.command.kind, test.command) << test.topic;
        }
    }
}

} // namespace
} // namespace ledsign::mqtt
