#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt/commands.h"

namespace ledsign::mqtt {

// Every topic this service publishes or subscribes to, made from its configuration alone
// (BASE is the base topic, ID the client id, PREFIX the discovery prefix):
//   BASE/ID/availability              online or offline, retained (offline is the will)
//   BASE/ID/error                     a command that was refused: JSON, not retained
//   BASE/ID/sign/NAME/slots           the four slots' texts and levels: JSON, retained
//   BASE/ID/sign/NAME/state           the sign's state (opening, ready, sending, ...), retained
//   BASE/ID/sign/NAME/outcome         the last download's outcome (delivered, ...), retained
//   BASE/ID/sign/NAME/event           each download's outcome as it comes: JSON, not retained
//   BASE/ID/sign/NAME/<command>       the sign's commands (CommandLeaf: text/1/set, ...)
//   BASE/group/GROUP/<command>        the same commands for every sign of GROUP at every site
//   PREFIX/device/DEVICE/config       a sign's discovery document, retained
//   PREFIX/status                     Home Assistant's own online or offline
// The client id is part of a sign's topics, so that two services may each have a sign named
// "lobby", and so that one broker rule per service can cover them (BASE/%c/# in mosquitto).
class TopicScheme final {
public:
    TopicScheme(std::string baseTopic, std::string clientId, std::string discoveryPrefix);

    const std::string& ClientId() const { return m_clientId; }

    std::string Availability() const;
    std::string Errors() const;
    std::string SignRoot(std::string_view sign) const;
    std::string GroupRoot(std::string_view group) const;
    std::string Slots(std::string_view sign) const;
    std::string SignState(std::string_view sign) const;
    std::string Outcome(std::string_view sign) const;
    std::string Events(std::string_view sign) const;
    std::string Command(std::string_view root, CommandKind kind, int slot = 0) const;

    // The subscriptions that take a sign's or group's commands (at `root`): one for each
    // command, with '+' for the slot so that a slot that is none is answered.
    std::vector<std::string> CommandFilters(std::string_view root) const;
    // Where the retained states of this service's signs are, those of signs no longer
    // configured included (whose discovery is then removed).
    std::string SignStateFilter() const;

    // "ledsign_ID_NAME": the sign's device id in Home Assistant, and the start of its entities'.
    std::string DeviceId(std::string_view sign) const;
    std::string Discovery(std::string_view sign) const;
    std::string HomeAssistantStatus() const;

    // What a message that arrived is for.
    struct Incoming {
        enum class Kind {
            Other,        // none of ours
            SignCommand,  // `name`: the sign; `command`
            GroupCommand, // `name`: the group; `command`
            SignState,    // `name`: the sign whose retained state this is
            HomeAssistantStatus,
        };
        Kind kind = Kind::Other;
        std::string name;
        CommandAddress command;
    };
    Incoming Classify(std::string_view topic) const;

private:
    std::string m_base;
    std::string m_clientId;
    std::string m_prefix;
    std::string m_signsRoot;  // BASE/ID/sign/
    std::string m_groupsRoot; // BASE/group/
};

} // namespace ledsign::mqtt
