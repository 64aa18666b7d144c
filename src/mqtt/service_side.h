#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mqtt/commands.h"
#include "signtext/frames.h"

// What passes between the MQTT client and the service that holds the signs. The service calls
// the client's MqttClient::SignChanged, DownloadEnded and CommandRefused from any thread; the
// client calls the service's MqttListener only through the service's Executor, never from its
// own network thread.
namespace ledsign::mqtt {

// Runs work on the service's own thread (its Boost.Asio strand or loop), in the order posted.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void Post(std::function<void()> work) = 0;
};

// A command for one sign of this service. A group command comes once for every sign of the
// group, each to become a job of its own.
struct SignCommand {
    std::string sign;
    std::string topic;                // where it came, for the job's origin and the log
    std::optional<std::string> group; // the group it was sent to, if it was
    ParsedCommand command;
};

// A command that did not parse (already answered on the error topic), for the service's log.
struct RefusedCommand {
    std::string topic;  // escaped
    std::string reason; // text from the payload escaped
};

// Where the connection to the broker stands.
enum class ConnectionState {
    Connecting,         // the first try, or again after a connection that stood was lost
    Connected,          // connected and subscribed; discovery and states published
    Unreachable,        // no connection could be made: `detail` says why
    CredentialsRefused, // the broker refused the user or the password
    Refused,            // the broker refused for another reason: `detail`
    TlsFailed,          // the TLS handshake failed (a certificate not trusted, a wrong name)
    Stopped,            // the service is ending; offline published
};
const char* ConnectionStateName(ConnectionState state); // "connected", "credentials_refused"

struct ConnectionStatus {
    ConnectionState state = ConnectionState::Connecting;
    std::string detail; // for a person, on one line, escaped; never a credential
    bool operator==(const ConnectionStatus&) const = default;
};

// What the client tells the service, always through the Executor.
class MqttListener {
public:
    virtual ~MqttListener() = default;
    virtual void CommandArrived(const SignCommand& command) = 0;
    virtual void CommandRefused(const RefusedCommand& refused) = 0;
    // Once for every change of state or detail, not for every try.
    virtual void ConnectionChanged(const ConnectionStatus& status) = 0;
};

// How a sign stands, as the state sensor shows it.
enum class SignCondition {
    Opening,    // its port is being opened
    Ready,      // its port is open and the sign answers
    Sending,    // a download is going out
    NoResponse, // the sign does not echo
    WrongEcho,  // the sign echoed something else
    PortError,  // its port cannot be had
    Offline,    // the service let its port go (it is ending)
};
inline constexpr std::array<const char*, 7> kSignConditionNames = {
    "opening", "ready", "sending", "no_response", "wrong_echo", "port_error", "offline"};

// How a download ended, as the event and the outcome sensor tell it.
enum class DownloadOutcome { Delivered, NoResponse, WrongEcho, PortError, Superseded, Stopped };
inline constexpr std::array<const char*, 6> kDownloadOutcomeNames = {
    "delivered", "no_response", "wrong_echo", "port_error", "superseded", "stopped"};
// The event type of a command that the service refused before it became a job (a text longer
// than the sign takes, characters refused with "strict").
inline constexpr const char* kRefusedEventType = "refused";

// A sign as it stands: what the client publishes to its state topics.
struct SignReport {
    std::string sign;
    std::array<signtext::MessageSlot, signtext::kDownloadSlotCount> slots{};
    SignCondition condition = SignCondition::Opening;
    std::optional<DownloadOutcome> lastOutcome;
};

// A download that ended: an event, and the sign's last outcome.
struct DownloadEnd {
    std::string sign;
    std::uint64_t job = 0;
    DownloadOutcome outcome = DownloadOutcome::Delivered;
    std::string detail; // the outcome in words, as the API tells it
};

} // namespace ledsign::mqtt
