#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct mosquitto;

namespace ledsign::mqtt::test {

using namespace std::chrono_literals;

// Another client of the test's broker, as Home Assistant or a script would be one: it
// subscribes, publishes and keeps every message it gets, for the test to wait on.
class MqttProbe final {
public:
    struct Message {
        std::string topic;
        std::string payload;
        bool retained = false; // kept by the broker from before the subscription
    };

    // Connects as `user` (waits for the broker's acceptance; throws std::runtime_error when it
    // does not come).
    MqttProbe(std::uint16_t port, const std::string& user, const std::string& password);
    ~MqttProbe();
    MqttProbe(const MqttProbe&) = delete;
    MqttProbe& operator=(const MqttProbe&) = delete;

    // Subscribes, and waits for the broker's acknowledgement.
    void Subscribe(const std::string& filter);
    // Publishes at QoS 1 and waits for the broker's acknowledgement.
    void Publish(const std::string& topic, std::string_view payload, bool retain = false);

    // The first message so far (or to come within `timeout`) on `topic` that `accept` takes;
    // none when it does not come.
    std::optional<Message> WaitFor(
        const std::string& topic,
        const std::function<bool(const Message&)>& accept = [](const Message&) { return true; },
        std::chrono::milliseconds timeout = 30s);
    // The number of messages on `topic` so far.
    std::size_t CountOn(const std::string& topic) const;
    std::vector<Message> Messages() const;
    // Forgets the messages so far.
    void Clear();

private:
    void Await(const std::function<bool()>& done, const char* what);

    mosquitto* m_mosq = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Message> m_messages;
    int m_connack = -1;
    std::vector<int> m_acknowledged;
};

} // namespace ledsign::mqtt::test
