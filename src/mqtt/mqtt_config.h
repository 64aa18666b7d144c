#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledsign::mqtt {

inline constexpr std::uint16_t kDefaultPort = 1883;
inline constexpr std::uint16_t kDefaultTlsPort = 8883;

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT], an IPv6 address in brackets.
struct BrokerAddress {
    bool tls = false;
    std::string host; // without brackets
    std::uint16_t port = kDefaultPort;
    bool operator==(const BrokerAddress&) const = default;
};

// The [mqtt] table of the service's configuration file, checked.
struct MqttConfig {
    std::string url; // as written, for messages (it never holds credentials)
    BrokerAddress broker;
    // Letters, digits and '-': it names this service to the broker, and is part of its topics
    // and of every sign's id in Home Assistant, so it must stay the same across starts.
    std::string clientId;
    std::optional<std::string> user;
    std::optional<std::filesystem::path> passwordFile; // mode 600; its first line
    std::optional<std::filesystem::path> caFile;       // none: the system's certificates
    // mqtts:// without checking the broker's certificate: only when the file says so in so
    // many words (tls_skip_verify = true).
    bool tlsSkipVerify = false;
    std::string baseTopic = "ledsign";
    std::string discoveryPrefix = "homeassistant";
    // Each sign's groups (`groups = [...]` in its [signs.NAME]); a sign not here has none.
    std::map<std::string, std::vector<std::string>> groups;
};

struct MqttConfigRead {
    std::optional<MqttConfig> config; // none: no [mqtt] table (or an error)
    std::optional<std::string> error; // set: the file's name, the line and what is wrong
};

// The keys of the [mqtt] table.
inline constexpr std::string_view kMqttKeys[] = {
    "url",     "client_id",       "user",       "password_file",
    "ca_file", "tls_skip_verify", "base_topic", "discovery_prefix"};

// Reads [mqtt] and the `groups` of each [signs.NAME] from the service's configuration, `file`
// being its name for messages. Without [mqtt] there is no configuration (and no error); a key
// this program does not know is refused with its line. `hostName` makes the default client id.
MqttConfigRead ReadMqttConfig(const toml::table& root, std::string_view file,
                              std::string_view hostName);

// The broker's address from its URL; none, with `problem` set, when it is not one.
std::optional<BrokerAddress> ParseBrokerUrl(std::string_view url, std::string& problem);

// "ledsign-" and the host's name up to its first dot, in letters, digits and '-'.
std::string DefaultClientId(std::string_view hostName);

// Why `id` cannot be a client id, a group's or a sign's name in the topics and the ids of
// Home Assistant; none when it can. `dashOnly`: letters, digits and '-' (a client id, which
// ids join with '_'); otherwise '_' too.
std::optional<std::string> CheckIdWord(std::string_view id, bool dashOnly);

// Why `root` cannot be the base topic or the discovery prefix; none when it can.
std::optional<std::string> CheckTopicRoot(std::string_view root);

} // namespace ledsign::mqtt
