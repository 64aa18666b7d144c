#include "mqtt/mqtt_config.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <tuple>

#include "signtext/terminal_text.h"

namespace ledsign::mqtt {

namespace {

constexpr std::size_t kMaxIdLength = 64;
constexpr std::size_t kMaxTopicRootLength = 200;

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](const char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

bool IsIdCharacter(const char c, const bool dashOnly) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           (!dashOnly && c == '_');
}

// "FILE:LINE: " for the place of `node` (the file alone when toml++ knows no place).
std::string Place(const std::string_view file, const toml::source_region& where) {
    std::string place(file);
    if (where.begin.line != 0) {
        place += ":" + std::to_string(where.begin.line);
    }
    return place + ": ";
}

class TableReader {
public:
    TableReader(std::string_view file, const toml::table& table, std::string where)
        : m_file(file), m_table(table), m_where(std::move(where)) {}

    std::optional<std::string> UnknownKey(std::span<const std::string_view> known) const {
        for (const auto& [key, value] : m_table) {
            if (std::ranges::find(known, key.str()) != known.end()) {
                continue;
            }
            const toml::source_region& place =
                key.source().begin.line != 0 ? key.source() : value.source();
            std::string list;
            for (const std::string_view name : known) {
                list += (list.empty() ? "" : ", ") + std::string(name);
            }
            return Place(m_file, place) + "unknown key '" + signtext::EscapeForTerminal(key.str()) +
                   "' in " + m_where + "; the keys are " + list;
        }
        return std::nullopt;
    }

    // The string at `key` (none when absent); `problem` set when it is not a string.
    std::optional<std::string> String(const char* key, std::optional<std::string>& problem) const {
        const toml::node* node = m_table.get(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        if (!node->is_string()) {
            problem = Problem(*node, std::string(key) + " must be a string");
            return std::nullopt;
        }
        return *node->value<std::string>();
    }

    std::optional<bool> Boolean(const char* key, std::optional<std::string>& problem) const {
        const toml::node* node = m_table.get(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        if (!node->is_boolean()) {
            problem = Problem(*node, std::string(key) + " must be true or false");
            return std::nullopt;
        }
        return *node->value<bool>();
    }

    std::string Problem(const toml::node& node, const std::string& what) const {
        return Place(m_file, node.source()) + m_where + " " + what;
    }
    std::string Problem(const char* key, const std::string& what) const {
        const toml::node* node = m_table.get(key);
        return node != nullptr ? Problem(*node, what)
                               : std::string(m_file) + ": " + m_where + " " + what;
    }

private:
    std::string_view m_file;
    const toml::table& m_table;
    std::string m_where;
};

std::optional<std::string> ReadGroups(const toml::table& root, const std::string_view file,
                                      MqttConfig& config) {
    const toml::table* signs = root["signs"].as_table();
    if (signs == nullptr) {
        return std::nullopt;
    }
    for (const auto& [key, value] : *signs) {
        const toml::table* sign = value.as_table();
        const toml::node* groups = sign != nullptr ? sign->get("groups") : nullptr;
        if (groups == nullptr) {
            continue;
        }
        const std::string name(key.str());
        const std::string where = "[signs." + signtext::EscapeForTerminal(name) + "] groups";
        const toml::array* list = groups->as_array();
        if (list == nullptr) {
            return Place(file, groups->source()) + where + " must be a list of names";
        }
        std::vector<std::string> names;
        for (const toml::node& item : *list) {
            if (!item.is_string()) {
                return Place(file, item.source()) + where + " must be a list of names";
            }
            std::string group = *item.value<std::string>();
            if (const auto bad = CheckIdWord(group, false)) {
                return Place(file, item.source()) + where + ": '" +
                       signtext::EscapeForTerminal(group) + "' " + *bad;
            }
            if (std::ranges::find(names, group) == names.end()) {
                names.push_back(std::move(group));
            }
        }
        config.groups[name] = std::move(names);
    }
    return std::nullopt;
}

} // namespace

std::optional<BrokerAddress> ParseBrokerUrl(const std::string_view url, std::string& problem) {
    const std::string shown = "'" + signtext::EscapeForTerminal(url) + "'";
    const std::size_t schemeEnd = url.find("://");
    const std::string scheme = Lower(url.substr(0, schemeEnd));
    if (schemeEnd == std::string_view::npos || (scheme != "mqtt" && scheme != "mqtts")) {
        problem = shown + " is not mqtt://HOST:PORT or mqtts://HOST:PORT";
        return std::nullopt;
    }
    BrokerAddress address;
    address.tls = scheme == "mqtts";
    address.port = address.tls ? kDefaultTlsPort : kDefaultPort;
    std::string_view rest = url.substr(schemeEnd + 3);
    if (rest.ends_with('/')) {
        rest.remove_suffix(1);
    }
    if (rest.find('@') != std::string_view::npos) {
        // A password in the URL would end up in every message that shows the URL.
        problem = shown + " holds a user: give it as user = \"...\" and the password in "
                          "password_file";
        return std::nullopt;
    }
    if (rest.find_first_of("/?#") != std::string_view::npos) {
        problem = shown + " has a path; the broker's URL is mqtt://HOST:PORT or mqtts://HOST:PORT";
        return std::nullopt;
    }
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t end = rest.find(']');
        if (end == std::string_view::npos || (end + 1 < rest.size() && rest[end + 1] != ':')) {
            problem = shown + ": an IPv6 address goes in brackets, as [::1]:1883";
            return std::nullopt;
        }
        address.host = std::string(rest.substr(1, end - 1));
        port = end + 1 < rest.size() ? rest.substr(end + 2) : std::string_view();
        if (end + 1 < rest.size() && port.empty()) {
            problem = shown + " has no port after its ':'";
            return std::nullopt;
        }
    } else {
        const std::size_t colon = rest.find(':');
        address.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) {
                problem = shown + " has no port after its ':'";
                return std::nullopt;
            }
        }
    }
    if (address.host.empty() || address.host.find_first_of(" \t\r\n") != std::string::npos) {
        problem = shown + " names no host";
        return std::nullopt;
    }
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || value < 1 ||
            value > 65535) {
            problem = shown + ": the port must be a number from 1 to 65535";
            return std::nullopt;
        }
        address.port = static_cast<std::uint16_t>(value);
    }
    return address;
}

std::string DefaultClientId(const std::string_view hostName) {
    std::string id = "ledsign";
    const std::string_view host = hostName.substr(0, hostName.find('.'));
    if (!host.empty()) {
        id += '-';
        for (const char c : host) {
            id += IsIdCharacter(c, true) ? c : '-';
        }
    }
    return id.substr(0, kMaxIdLength);
}

std::optional<std::string> CheckIdWord(const std::string_view id, const bool dashOnly) {
    if (id.empty()) {
        return "is empty";
    }
    if (id.size() > kMaxIdLength) {
        return "is longer than " + std::to_string(kMaxIdLength) + " characters";
    }
    if (!std::ranges::all_of(id, [&](const char c) { return IsIdCharacter(c, dashOnly); })) {
        return dashOnly ? "may hold letters, digits and '-' only"
                        : "may hold letters, digits, '-' and '_' only";
    }
    return std::nullopt;
}

std::optional<std::string> CheckTopicRoot(const std::string_view root) {
    if (root.empty()) {
        return "is empty";
    }
    if (root.size() > kMaxTopicRootLength) {
        return "is longer than " + std::to_string(kMaxTopicRootLength) + " bytes";
    }
    if (root.find_first_of("+#") != std::string_view::npos) {
        return "holds a wildcard ('+' or '#'), which no topic may hold";
    }
    if (root.starts_with('$')) {
        return "starts with '$', which brokers keep for themselves";
    }
    if (root.starts_with('/') || root.ends_with('/') || root.find("//") != std::string_view::npos) {
        return "has an empty level (a '/' at its start or end, or two in a row)";
    }
    std::string_view rest = root;
    while (!rest.empty()) {
        const signtext::Utf8Character character = signtext::DecodeUtf8(rest);
        if (!character.decoded || *character.decoded < 0x20 || *character.decoded == 0x7F) {
            return "holds a control character or a byte that is not UTF-8";
        }
        rest.remove_prefix(character.length);
    }
    return std::nullopt;
}

MqttConfigRead ReadMqttConfig(const toml::table& root, const std::string_view file,
                              const std::string_view hostName) {
    MqttConfigRead result;
    const toml::node* node = root.get("mqtt");
    if (node == nullptr) {
        return result;
    }
    const toml::table* table = node->as_table();
    if (table == nullptr) {
        result.error = Place(file, node->source()) + "mqtt must be a table: [mqtt]";
        return result;
    }
    const TableReader reader(file, *table, "[mqtt]");
    if (auto unknown = reader.UnknownKey(kMqttKeys)) {
        result.error = std::move(unknown);
        return result;
    }
    MqttConfig config;
    std::optional<std::string> problem;
    const std::optional<std::string> url = reader.String("url", problem);
    const std::optional<std::string> clientId = reader.String("client_id", problem);
    config.user = reader.String("user", problem);
    const std::optional<std::string> passwordFile = reader.String("password_file", problem);
    const std::optional<std::string> caFile = reader.String("ca_file", problem);
    const std::optional<bool> skipVerify = reader.Boolean("tls_skip_verify", problem);
    const std::optional<std::string> baseTopic = reader.String("base_topic", problem);
    const std::optional<std::string> prefix = reader.String("discovery_prefix", problem);
    if (problem) {
        result.error = std::move(problem);
        return result;
    }
    if (!url) {
        result.error = std::string(file) + ": [mqtt] needs url = \"mqtt://HOST:1883\" (or "
                                           "mqtts://HOST:8883)";
        return result;
    }
    std::string urlProblem;
    const std::optional<BrokerAddress> broker = ParseBrokerUrl(*url, urlProblem);
    if (!broker) {
        result.error = reader.Problem("url", "url: " + urlProblem);
        return result;
    }
    config.url = *url;
    config.broker = *broker;
    config.clientId = clientId.value_or(DefaultClientId(hostName));
    if (const auto bad = CheckIdWord(config.clientId, true)) {
        result.error = reader.Problem("client_id",
                                      "client_id '" + signtext::EscapeForTerminal(config.clientId) +
                                          "' " + *bad);
        return result;
    }
    if (config.clientId == "group") {
        result.error = reader.Problem("client_id", "client_id 'group' is taken by the topics "
                                                   "of the groups of signs");
        return result;
    }
    if (config.user && (config.user->empty() || config.user->find_first_of(std::string_view(
                                                    "\0\r\n", 3)) != std::string::npos)) {
        result.error = reader.Problem("user", "user must be a name on one line");
        return result;
    }
    if (passwordFile) {
        if (!config.user) {
            result.error = reader.Problem("password_file", "password_file needs user = \"...\"");
            return result;
        }
        config.passwordFile = std::filesystem::path(*passwordFile);
    }
    if (caFile) {
        config.caFile = std::filesystem::path(*caFile);
    }
    config.tlsSkipVerify = skipVerify.value_or(false);
    if (!config.broker.tls && (caFile || skipVerify)) {
        result.error = reader.Problem(caFile ? "ca_file" : "tls_skip_verify",
                                      std::string(caFile ? "ca_file" : "tls_skip_verify") +
                                          " is for an mqtts:// broker; url is mqtt://");
        return result;
    }
    if (caFile && config.tlsSkipVerify) {
        result.error = reader.Problem("tls_skip_verify",
                                      "tls_skip_verify = true leaves ca_file unused: give one");
        return result;
    }
    for (const auto& [key, value, target] :
         {std::tuple{"base_topic", baseTopic, &config.baseTopic},
          std::tuple{"discovery_prefix", prefix, &config.discoveryPrefix}}) {
        if (!value) {
            continue;
        }
        if (const auto bad = CheckTopicRoot(*value)) {
            result.error = reader.Problem(
                key, std::string(key) + " '" + signtext::EscapeForTerminal(*value) + "' " + *bad);
            return result;
        }
        *target = *value;
    }
    if (auto groupProblem = ReadGroups(root, file, config)) {
        result.error = std::move(groupProblem);
        return result;
    }
    result.config = std::move(config);
    return result;
}

} // namespace ledsign::mqtt
