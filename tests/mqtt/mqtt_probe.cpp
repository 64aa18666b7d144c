#include "mqtt/mqtt_probe.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include <unistd.h>

namespace ledsign::mqtt::test {

namespace {

std::string NewClientId() {
    static std::atomic<int> next{0};
    return "probe-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
}

} // namespace

MqttProbe::MqttProbe(const std::uint16_t port, const std::string& user,
                     const std::string& password) {
    mosquitto_lib_init();
    m_mosq = mosquitto_new(NewClientId().c_str(), true, this);
    mosquitto_username_pw_set(m_mosq, user.c_str(), password.c_str());
    mosquitto_connect_callback_set(m_mosq, [](mosquitto*, void* self, const int code) {
        auto* probe = static_cast<MqttProbe*>(self);
        const std::lock_guard lock(probe->m_mutex);
        probe->m_connack = code;
        probe->m_changed.notify_all();
    });
    mosquitto_subscribe_callback_set(
        m_mosq, [](mosquitto*, void* self, const int mid, int, const int*) {
            const std::lock_guard lock(static_cast<MqttProbe*>(self)->m_mutex);
            static_cast<MqttProbe*>(self)->m_acknowledged.push_back(mid);
            static_cast<MqttProbe*>(self)->m_changed.notify_all();
        });
    mosquitto_publish_callback_set(m_mosq, [](mosquitto*, void* self, const int mid) {
        const std::lock_guard lock(static_cast<MqttProbe*>(self)->m_mutex);
        static_cast<MqttProbe*>(self)->m_acknowledged.push_back(mid);
        static_cast<MqttProbe*>(self)->m_changed.notify_all();
    });
    mosquitto_message_callback_set(m_mosq, [](mosquitto*, void* self,
                                              const mosquitto_message* message) {
        auto* probe = static_cast<MqttProbe*>(self);
        const std::lock_guard lock(probe->m_mutex);
        probe->m_messages.push_back(
            {message->topic,
             std::string(static_cast<const char*>(message->payload),
                         message->payload != nullptr ? static_cast<std::size_t>(message->payloadlen)
                                                     : 0),
             message->retain});
        probe->m_changed.notify_all();
    });
    if (mosquitto_connect(m_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(m_mosq);
        throw std::runtime_error("the probe cannot connect to the broker");
    }
    try {
        Await([this] { return m_connack >= 0; }, "the broker's answer to the probe");
    } catch (...) {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, true);
        mosquitto_destroy(m_mosq);
        throw;
    }
    if (m_connack != 0) {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, true);
        mosquitto_destroy(m_mosq);
        throw std::runtime_error("the broker refused the probe");
    }
}

MqttProbe::~MqttProbe() {
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
}

void MqttProbe::Await(const std::function<bool()>& done, const char* what) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, 30s, done)) {
        throw std::runtime_error(std::string("the probe waited in vain for ") + what);
    }
}

void MqttProbe::Subscribe(const std::string& filter) {
    int mid = 0;
    if (mosquitto_subscribe(m_mosq, &mid, filter.c_str(), 1) != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("the probe cannot subscribe to " + filter);
    }
    Await([&] { return std::ranges::find(m_acknowledged, mid) != m_acknowledged.end(); },
          "a subscription's acknowledgement");
}

void MqttProbe::Publish(const std::string& topic, const std::string_view payload,
                        const bool retain) {
    int mid = 0;
    if (mosquitto_publish(m_mosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retain) != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("the probe cannot publish to " + topic);
    }
    Await([&] { return std::ranges::find(m_acknowledged, mid) != m_acknowledged.end(); },
          "a publication's acknowledgement");
}

std::optional<MqttProbe::Message>
MqttProbe::WaitFor(const std::string& topic, const std::function<bool(const Message&)>& accept,
                   const std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    std::optional<Message> found;
    m_changed.wait_for(lock, timeout, [&] {
        for (const Message& message : m_messages) {
            if (message.topic == topic && accept(message)) {
                found = message;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::size_t MqttProbe::CountOn(const std::string& topic) const {
    const std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::ranges::count_if(
        m_messages, [&](const Message& message) { return message.topic == topic; }));
}

std::vector<MqttProbe::Message> MqttProbe::Messages() const {
    const std::lock_guard lock(m_mutex);
    return m_messages;
}

void MqttProbe::Clear() {
    const std::lock_guard lock(m_mutex);
    m_messages.clear();
}

} // namespace ledsign::mqtt::test
