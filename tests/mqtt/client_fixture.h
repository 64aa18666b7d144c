#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_probe.h"
#include "support/mosquitto_process.h"
#include "support/temp_dir.h"

namespace ledsign::mqtt::test {

using namespace std::chrono_literals;

// The service's executor as the service has one: a thread of its own that runs what is posted,
// in order.
class ThreadExecutor final : public Executor {
public:
    ThreadExecutor() : m_thread([this] { Run(); }) {}
    ~ThreadExecutor() override {
        {
            const std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void Post(std::function<void()> work) override {
        {
            const std::lock_guard lock(m_mutex);
            m_work.push_back(std::move(work));
        }
        m_changed.notify_all();
    }
    std::thread::id Id() const { return m_thread.get_id(); }
    // Waits until everything posted so far has run.
    void Drain() {
        std::mutex mutex;
        std::condition_variable done;
        bool ran = false;
        Post([&] {
            const std::lock_guard lock(mutex);
            ran = true;
            done.notify_all();
        });
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return ran; });
    }

private:
    void Run() {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_changed.wait(lock, [this] { return m_ending || !m_work.empty(); });
            if (m_work.empty()) {
                return;
            }
            std::function<void()> work = std::move(m_work.front());
            m_work.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_work;
    bool m_ending = false;
    std::thread m_thread; // last: starts once the rest is there
};

// The service's side as a record of what it was told, and on which thread.
class RecordingListener final : public MqttListener {
public:
    explicit RecordingListener(const ThreadExecutor& executor) : m_executor(executor) {}

    void CommandArrived(const SignCommand& command) override {
        Record([&] { m_commands.push_back(command); });
    }
    void CommandRefused(const RefusedCommand& refused) override {
        Record([&] { m_refused.push_back(refused); });
    }
    void ConnectionChanged(const ConnectionStatus& status) override {
        Record([&] { m_statuses.push_back(status); });
    }

    // Waits until `done` holds of what was recorded (the lock held); false after `timeout`.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, done);
    }
    bool WaitForState(ConnectionState state, std::chrono::milliseconds timeout = 30s) {
        return WaitUntil([&] { return !m_statuses.empty() && m_statuses.back().state == state; },
                         timeout);
    }

    std::vector<SignCommand> Commands() const { return Copy(m_commands); }
    std::vector<RefusedCommand> Refused() const { return Copy(m_refused); }
    std::vector<ConnectionStatus> Statuses() const { return Copy(m_statuses); }
    void ClearCommands() {
        const std::lock_guard lock(m_mutex);
        m_commands.clear();
        m_refused.clear();
    }
    // Whether every call came on the executor's thread.
    bool AllOnExecutor() const { return !m_foreignCall; }

    // Used by WaitUntil's predicates (the lock is held there).
    const std::vector<SignCommand>& commands() const { return m_commands; }
    const std::vector<RefusedCommand>& refused() const { return m_refused; }
    const std::vector<ConnectionStatus>& statuses() const { return m_statuses; }

private:
    template <typename T> std::vector<T> Copy(const std::vector<T>& list) const {
        const std::lock_guard lock(m_mutex);
        return list;
    }
    void Record(const std::function<void()>& change) {
        if (std::this_thread::get_id() != m_executor.Id()) {
            m_foreignCall = true;
        }
        {
            const std::lock_guard lock(m_mutex);
            change();
        }
        m_changed.notify_all();
    }

    const ThreadExecutor& m_executor;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SignCommand> m_commands;
    std::vector<RefusedCommand> m_refused;
    std::vector<ConnectionStatus> m_statuses;
    std::atomic<bool> m_foreignCall{false};
};

inline constexpr const char* kUser = "ledsign";
inline constexpr const char* kPassword = "sign-secret";
inline constexpr const char* kProbeUser = "automation";
inline constexpr const char* kProbePassword = "probe-secret";
inline constexpr const char* kClientId = "hall-service";

// A broker with the service's account and one for the probe, and what a client needs to reach
// it: a password file of mode 600, and settings with two signs in groups.
class BrokerFixture : public ::testing::Test {
protected:
    explicit BrokerFixture(std::optional<test_support::MosquittoProcess::Tls> tls = std::nullopt)
        : m_broker(test_support::MosquittoProcess::Options{
              {{kUser, kPassword}, {kProbeUser, kProbePassword}}, std::move(tls)}) {}
    // The clients are gone by now; what they posted runs before the listener goes.
    ~BrokerFixture() override { m_executor.Drain(); }

    std::filesystem::path PasswordFile(const std::string& password) {
        const std::filesystem::path file = m_folder / ("password-" + std::to_string(m_files++));
        std::ofstream(file) << password << "\n";
        ::chmod(file.c_str(), 0600);
        return file;
    }

    ClientSettings Settings(const std::string& password = kPassword) {
        ClientSettings settings;
        settings.config.url = m_broker.Url();
        settings.config.broker = {false, "127.0.0.1", m_broker.Port()};
        settings.config.clientId = kClientId;
        settings.config.user = kUser;
        settings.config.passwordFile = PasswordFile(password);
        settings.config.groups = {{"lobby", {"all", "front"}}, {"hall", {"all"}}};
        settings.signs = {"lobby", "hall"};
        settings.facts = {"9.8.7", std::nullopt};
        settings.apiBase = "http://127.0.0.1:8380";
        // Short waits, so that a test of a retry takes seconds.
        settings.firstRetry = 100ms;
        settings.longestRetry = 1s;
        settings.announceDelayLeast = 50ms;
        settings.announceDelayMost = 200ms;
        return settings;
    }

    std::unique_ptr<MqttProbe> Probe() {
        return std::make_unique<MqttProbe>(m_broker.Port(), kProbeUser, kProbePassword);
    }

    test_support::TempDir m_folder;
    test_support::MosquittoProcess m_broker;
    ThreadExecutor m_executor;
    RecordingListener m_listener{m_executor};
    int m_files = 0;
};

} // namespace ledsign::mqtt::test
