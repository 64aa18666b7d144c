#include "mqtt/topics.h"

#include "mqtt/mqtt_config.h"

namespace ledsign::mqtt {

TopicScheme::TopicScheme(std::string baseTopic, std::string clientId, std::string discoveryPrefix)
    : m_base(std::move(baseTopic)), m_clientId(std::move(clientId)),
      m_prefix(std::move(discoveryPrefix)), m_signsRoot(m_base + "/" + m_clientId + "/sign/"),
      m_groupsRoot(m_base + "/group/") {}

std::string TopicScheme::Availability() const {
    return m_base + "/" + m_clientId + "/availability";
}

std::string TopicScheme::Errors() const {
    return m_base + "/" + m_clientId + "/error";
}

std::string TopicScheme::SignRoot(const std::string_view sign) const {
    return m_signsRoot + std::string(sign);
}

std::string TopicScheme::GroupRoot(const std::string_view group) const {
    return m_groupsRoot + std::string(group);
}

std::string TopicScheme::Slots(const std::string_view sign) const {
    return SignRoot(sign) + "/slots";
}

std::string TopicScheme::SignState(const std::string_view sign) const {
    return SignRoot(sign) + "/state";
}

std::string TopicScheme::Outcome(const std::string_view sign) const {
    return SignRoot(sign) + "/outcome";
}

std::string TopicScheme::Events(const std::string_view sign) const {
    return SignRoot(sign) + "/event";
}

std::string TopicScheme::Command(const std::string_view root, const CommandKind kind,
                                 const int slot) const {
    return std::string(root) + "/" + CommandLeaf(kind, slot);
}

std::vector<std::string> TopicScheme::CommandFilters(const std::string_view root) const {
    const std::string prefix = std::string(root) + "/";
    return {prefix + "text/+/set",   prefix + "speed/+/set", prefix + "luminance/+/set",
            prefix + "download/set", prefix + "notify/set",  prefix + "slot/set",
            prefix + "slots/set"};
}

std::string TopicScheme::SignStateFilter() const {
    return m_signsRoot + "+/state";
}

std::string TopicScheme::DeviceId(const std::string_view sign) const {
    return "ledsign_" + m_clientId + "_" + std::string(sign);
}

std::string TopicScheme::Discovery(const std::string_view sign) const {
    return m_prefix + "/device/" + DeviceId(sign) + "/config";
}

std::string TopicScheme::HomeAssistantStatus() const {
    return m_prefix + "/status";
}

TopicScheme::Incoming TopicScheme::Classify(const std::string_view topic) const {
    Incoming incoming;
    if (topic == HomeAssistantStatus()) {
        incoming.kind = Incoming::Kind::HomeAssistantStatus;
        return incoming;
    }
    // The root of a sign or a group, then its name, then what is asked of it.
    for (const auto& [root, command] : {std::pair{&m_signsRoot, Incoming::Kind::SignCommand},
                                        std::pair{&m_groupsRoot, Incoming::Kind::GroupCommand}}) {
        if (!topic.starts_with(*root)) {
            continue;
        }
        const std::string_view rest = topic.substr(root->size());
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) {
            return incoming;
        }
        const std::string_view name = rest.substr(0, slash);
        const std::string_view leaf = rest.substr(slash + 1);
        if (CheckIdWord(name, false)) {
            return incoming;
        }
        incoming.name = std::string(name);
        if (command == Incoming::Kind::SignCommand && leaf == "state") {
            incoming.kind = Incoming::Kind::SignState;
            return incoming;
        }
        if (const std::optional<CommandAddress> address = ParseCommandLeaf(leaf)) {
            incoming.kind = command;
            incoming.command = *address;
        }
        return incoming;
    }
    return incoming;
}

} // namespace ledsign::mqtt
