#include <gtest/gtest.h>

#include "mqtt/mqtt_config.h"

namespace ledsign::mqtt {
namespace {

MqttConfigRead Read(const std::string& text) {
    return ReadMqttConfig(toml::parse(text), "/etc/ledsign/serve.toml", "hall.example.org");
}

TEST(MqttConfigTest, ReadsEveryKeyAndEachSignsGroups) {
    const MqttConfigRead read = Read(R"(
listen = ["127.0.0.1:8380"]
[mqtt]
url = "mqtts://broker.example.org"
client_id = "hall-2"
user = "ledsign"
password_file = "/etc/ledsign/mqtt-password"
ca_file = "/etc/ledsign/ca.pem"
base_topic = "site/hall/signs"
discovery_prefix = "ha"
[signs.lobby]
port = "com1"
groups = ["lobby", "all", "lobby"]
[signs.hall]
port = "com2"
)");
    ASSERT_FALSE(read.error) << *read.error;
    ASSERT_TRUE(read.config);
    const MqttConfig& config = *read.config;
    EXPECT_EQ(config.broker, (BrokerAddress{true, "broker.example.org", 8883}));
    EXPECT_EQ(config.clientId, "hall-2");
    EXPECT_EQ(config.user, "ledsign");
    EXPECT_EQ(config.passwordFile, "/etc/ledsign/mqtt-password");
    EXPECT_EQ(config.caFile, "/etc/ledsign/ca.pem");
    EXPECT_FALSE(config.tlsSkipVerify);
    EXPECT_EQ(config.baseTopic, "site/hall/signs");
    EXPECT_EQ(config.discoveryPrefix, "ha");
    EXPECT_EQ(config.groups.at("lobby"), (std::vector<std::string>{"lobby", "all"}));
    EXPECT_FALSE(config.groups.contains("hall"));
}

TEST(MqttConfigTest, WithoutTheTableThereIsNothing) {
    const MqttConfigRead read = Read("[signs.lobby]\nport = \"com1\"\n");
    EXPECT_FALSE(read.config);
    EXPECT_FALSE(read.error);
}

TEST(MqttConfigTest, DefaultsAreThoseOfTheDocumentation) {
    const MqttConfigRead read = Read("[mqtt]\nurl = \"mqtt://192.0.2.1\"\n");
    ASSERT_TRUE(read.config) << read.error.value_or("");
    EXPECT_EQ(read.config->broker, (BrokerAddress{false, "192.0.2.1", 1883}));
    EXPECT_EQ(read.config->clientId, "ledsign-hall");
    EXPECT_EQ(read.config->baseTopic, "ledsign");
    EXPECT_EQ(read.config->discoveryPrefix, "homeassistant");
    EXPECT_FALSE(read.config->user);
}

TEST(MqttConfigTest, RefusesWhatWouldNotWorkWithTheFileAndLine) {
    const struct {
        std::string file;
        std::string error;
    } cases[] = {
        {"[mqtt]\nurl = \"mqtt://b\"\npasword_file = \"/p\"\n",
         "/etc/ledsign/serve.toml:3: unknown key 'pasword_file' in [mqtt]; the keys are url, "
         "client_id, user, password_file, ca_file, tls_skip_verify, base_topic, "
         "discovery_prefix"},
        {"[mqtt]\nclient_id = \"x\"\n", "/etc/ledsign/serve.toml: [mqtt] needs url"},
        {"mqtt = 1\n", "/etc/ledsign/serve.toml:1: mqtt must be a table"},
        {"[mqtt]\nurl = 1883\n", "serve.toml:2: [mqtt] url must be a string"},
        {"[mqtt]\nurl = \"http://b\"\n",
         "serve.toml:2: [mqtt] url: 'http://b' is not mqtt://HOST:PORT or mqtts://HOST:PORT"},
        {"[mqtt]\nurl = \"mqtt://ledsign:secret@b\"\n", "holds a user: give it as user"},
        {"[mqtt]\nurl = \"mqtt://b:0\"\n", "the port must be a number from 1 to 65535"},
        {"[mqtt]\nurl = \"mqtt://b:99999\"\n", "the port must be a number from 1 to 65535"},
        {"[mqtt]\nurl = \"mqtt://b:\"\n", "has no port after its ':'"},
        {"[mqtt]\nurl = \"mqtt://:1883\"\n", "names no host"},
        {"[mqtt]\nurl = \"mqtt://b/topic\"\n", "has a path"},
        {"[mqtt]\nurl = \"mqtt://[::1\"\n", "an IPv6 address goes in brackets"},
        {"[mqtt]\nurl = \"mqtt://b\"\nclient_id = \"hall_2\"\n",
         "serve.toml:3: [mqtt] client_id 'hall_2' may hold letters, digits and '-' only"},
        {"[mqtt]\nurl = \"mqtt://b\"\nclient_id = \"group\"\n", "taken by the topics"},
        {"[mqtt]\nurl = \"mqtt://b\"\npassword_file = \"/p\"\n", "password_file needs user"},
        {"[mqtt]\nurl = \"mqtt://b\"\nca_file = \"/ca.pem\"\n",
         "ca_file is for an mqtts:// broker"},
        {"[mqtt]\nurl = \"mqtts://b\"\ntls_skip_verify = \"yes\"\n",
         "serve.toml:3: [mqtt] tls_skip_verify must be true or false"},
        {"[mqtt]\nurl = \"mqtt://b\"\nbase_topic = \"ledsign/#\"\n", "holds a wildcard"},
        {"[mqtt]\nurl = \"mqtt://b\"\nbase_topic = \"ledsign/\"\n", "has an empty level"},
        {"[mqtt]\nurl = \"mqtt://b\"\ndiscovery_prefix = \"$SYS\"\n", "starts with '$'"},
        {"[mqtt]\nurl = \"mqtt://b\"\nbase_topic = \"\"\n", "base_topic '' is empty"},
        {"[mqtt]\nurl = \"mqtt://b\"\n[signs.lobby]\nport = \"com1\"\ngroups = \"all\"\n",
         "serve.toml:5: [signs.lobby] groups must be a list of names"},
        {"[mqtt]\nurl = \"mqtt://b\"\n[signs.lobby]\nport = \"com1\"\ngroups = [\"a/b\"]\n",
         "[signs.lobby] groups: 'a/b' may hold letters, digits, '-' and '_' only"},
    };
    for (const auto& test : cases) {
        const MqttConfigRead read = Read(test.file);
        EXPECT_FALSE(read.config) << test.file;
        ASSERT_TRUE(read.error) << test.file;
        EXPECT_NE(read.error->find(test.error), std::string::npos)
            << test.file << "\n  said: " << *read.error;
    }
}

TEST(MqttConfigTest, BrokerUrls) {
    const struct {
        std::string url;
        BrokerAddress address;
    } cases[] = {
        {"mqtt://broker:1884", {false, "broker", 1884}},
        {"MQTTS://broker/", {true, "broker", 8883}},
        {"mqtt://[::1]:1883", {false, "::1", 1883}},
        {"mqtts://[fd00::5]", {true, "fd00::5", 8883}},
    };
    for (const auto& test : cases) {
        std::string problem;
        EXPECT_EQ(ParseBrokerUrl(test.url, problem), test.address) << test.url << ": " << problem;
    }
}

TEST(MqttConfigTest, DefaultClientIdIsMadeOfTheHostsFirstName) {
    EXPECT_EQ(DefaultClientId("hall.example.org"), "ledsign-hall");
    EXPECT_EQ(DefaultClientId("Sign_Host 1"), "ledsign-Sign-Host-1");
    EXPECT_EQ(DefaultClientId(""), "ledsign");
    EXPECT_FALSE(CheckIdWord(DefaultClientId(std::string(300, 'h')), true));
}

} // namespace
} // namespace ledsign::mqtt
