#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "link/port_error.h"

namespace signlink {

// One TCP connection that never blocks, with Nagle's delay off so each byte leaves at once.
// One implementation per platform: tcp_socket_posix.cpp (BSD sockets), tcp_socket_win32.cpp
// (Winsock).
class TcpSocket final {
public:
    using Clock = std::chrono::steady_clock;

    enum class Outcome {
        Moved,      // `count` bytes were sent or received
        WouldBlock, // nothing can move now
        Closed,     // the server closed the connection, or it broke
    };
    struct Transfer {
        Outcome outcome = Outcome::WouldBlock;
        std::size_t count = 0;
    };

    // Connects to `host` (a name or an address) at `port`, trying each of its addresses, all
    // before `deadline`. On failure gives nothing and sets `error.reason` (HostNotFound,
    // ConnectionRefused, NoAnswer or OpenFailed with the system's words in `error.detail`).
    static std::unique_ptr<TcpSocket> Connect(const std::string& host, std::uint16_t port,
                                              Clock::time_point deadline, PortError& error);
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    Transfer Send(std::span<const std::uint8_t> bytes);
    Transfer Receive(std::span<std::uint8_t> buffer);
    // Waits until something can be received (or the connection has ended), and also until
    // bytes can be sent when `toSend`; at most `timeout`. False when the time ran out.
    bool Wait(std::chrono::milliseconds timeout, bool toSend);

private:
    struct Handle;
    explicit TcpSocket(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> m_handle;
};

// Runs `work` on a thread of its own and gives its result if it comes before `deadline`.
// When the time is up first, gives nothing and leaves the thread to end by itself, its result
// dropped: a resolver that waits for a silent name server cannot be cancelled.
template <class Result, class Work>
std::optional<Result> RunBefore(Work work, const std::chrono::steady_clock::time_point deadline) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
    };
    const auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, work]() mutable {
            Result result = work();
            const std::lock_guard lock(shared->mutex);
            shared->result = std::move(result);
            shared->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return work(); // no thread to be had: then the work has to be waited for
    }
    std::unique_lock lock(shared->mutex);
    shared->done.wait_until(lock, deadline, [&] { return shared->result.has_value(); });
    return std::move(shared->result);
}

} // namespace signlink
