#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mqtt/discovery.h"
#include "mqtt/mqtt_config.h"
#include "mqtt/service_side.h"

namespace ledsign::mqtt {

struct ClientSettings {
    MqttConfig config;
    std::vector<std::string> signs; // the service's signs, by name
    DeviceFacts facts;
    // "http://HOST:PORT" of the service's API: an event names its job's address there
    // (empty: events carry the job's id alone).
    std::string apiBase;
    // The waits between tries (ReconnectDelay), and the random wait before discovery is sent
    // again when Home Assistant comes online (so that a fleet does not answer all at once).
    std::chrono::milliseconds firstRetry{std::chrono::seconds(1)};
    std::chrono::milliseconds longestRetry{std::chrono::seconds(60)};
    std::chrono::milliseconds announceDelayLeast{std::chrono::milliseconds(500)};
    std::chrono::milliseconds announceDelayMost{std::chrono::seconds(3)};
    int keepAliveSeconds = 30;
    // Events of downloads that end while the broker is away, kept to be sent when it is back.
    std::size_t keptEvents = 64;
};

// The service's connection to an MQTT broker (libmosquitto) on a network thread of its own.
// It connects, and connects again after any loss with growing waits; on every connection it
// publishes `online` (its will says `offline`), subscribes to the commands of its signs and of
// their groups, to Home Assistant's status and to its signs' retained states, and announces:
// the discovery document and the states of every sign. Every command, every refusal and every
// change of the connection's state reaches the service through its Executor.
//
// SignChanged, DownloadEnded, CommandRefused and Status may be called from any thread; none
// waits on the network.
class MqttClient final {
public:
    MqttClient(ClientSettings settings, Executor& executor, MqttListener& listener);
    ~MqttClient(); // Stop()
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Reads the password file and the CA file and starts the network thread; the problem (with
    // the file's name, never its text) when it cannot. A broker that cannot be reached is no
    // problem here: it is a state, reported as it changes.
    std::optional<std::string> Start();
    // Publishes `offline`, leaves the broker and ends the network thread (within a few
    // seconds, whatever the network does). A second call does nothing.
    void Stop();

    // A sign's slots, state or last outcome changed: its retained state topics are brought up to
    // date (only those that changed are published).
    void SignChanged(const SignReport& report);
    // A download ended: its event, and the sign's last outcome.
    void DownloadEnded(const DownloadEnd& end);
    // The service refused a command that parsed (a text longer than the sign takes, a character
    // refused with "strict"): answered on the error topic and as the sign's event.
    void CommandRefused(const SignCommand& command, const std::string& reason);

    ConnectionStatus Status() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace ledsign::mqtt
