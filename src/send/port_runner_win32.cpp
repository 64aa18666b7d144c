// The downloads to several ports on Windows: a thread per port, each running its download
// straight through, sleeping out its quiet periods as the editor's download does.

#include "send/port_runner.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ledsign::send {

struct PortRunner::State {
    std::mutex mutex;
    std::condition_variable allDone;
    std::size_t running = 0;
    // Declared last, so they are joined before what they work on goes, however Run is left.
    std::vector<std::jthread> threads;
};

PortRunner::PortRunner() : m_state(std::make_unique<State>()) {}

PortRunner::~PortRunner() = default;

download::QuietPeriodDriver* PortRunner::DriverFor(link::Link&) {
    return nullptr;
}

std::optional<std::string> PortRunner::Add(download::Task<void> download) {
    State& state = *m_state;
    {
        const std::lock_guard lock(state.mutex);
        ++state.running;
    }
    try {
        state.threads.emplace_back([&state, download = std::move(download)]() mutable {
            download::RunToEnd(std::move(download));
            const std::lock_guard lock(state.mutex);
            --state.running;
            state.allDone.notify_all();
        });
    } catch (const std::system_error& error) {
        // Out of threads (a process limit): this port gets nothing, the others go on.
        const std::lock_guard lock(state.mutex);
        --state.running;
        return "cannot start a thread for this port (" + error.code().message() + ")";
    }
    return std::nullopt;
}

void PortRunner::Run(const std::chrono::milliseconds interval, const std::function<void()>& tick) {
    State& state = *m_state;
    std::unique_lock lock(state.mutex);
    while (state.running > 0) {
        if (tick) {
            lock.unlock();
            tick();
            lock.lock();
        }
        const auto over = [&state] { return state.running == 0; };
        if (tick) {
            state.allDone.wait_for(lock, interval, over);
        } else {
            state.allDone.wait(lock, over);
        }
    }
    lock.unlock();
    state.threads.clear();
}

} // namespace ledsign::send