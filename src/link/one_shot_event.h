#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace ledsign::link {

// Something that happens once and stays happened, which a thread can wait for beside a
// socket: a request to stop (set from a signal handler), a host lookup that has its answer.
// On POSIX it is a pipe that turns readable when set, so a poll can watch it beside a
// socket; on Windows a manual-reset event. Set may be called from a signal handler and from
// any thread; the object must outlive every call.
class OneShotEvent final {
public:
    // Throws std::system_error when the system gives no pipe or event.
    OneShotEvent();
    ~OneShotEvent();
    OneShotEvent(const OneShotEvent&) = delete;
    OneShotEvent& operator=(const OneShotEvent&) = delete;

    // Async-signal-safe; a second call does nothing more.
    void Set() noexcept;
    bool IsSet() const noexcept { return m_set.load(); }

#ifdef _WIN32
    void* Handle() const {
        return m_event;
    }
#else
    // Readable once set, and from then on.
    int Descriptor() const {
        return m_readEnd;
    }
#endif

private:
    std::atomic<bool> m_set{false};
    static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
#ifdef _WIN32
    void* m_event = nullptr;
#else
    int m_readEnd = -1;
    int m_writeEnd = -1;
#endif
};

// Waits until one of `events` (null entries are skipped) is set, or until `deadline`: the
// index of a set one, or nothing when the time ran out.
std::optional<std::size_t> WaitForAny(std::span<const OneShotEvent* const> events,
                                      std::chrono::steady_clock::time_point deadline);

} // namespace ledsign::link
