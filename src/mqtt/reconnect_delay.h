#pragma once

#include <chrono>

namespace ledsign::mqtt {

// The waits between tries to reach the broker: the first, then each twice the last, up to the
// longest. A connection that stood at least as long as the longest wait starts them afresh; one
// taken away sooner (a broker that drops each client, another service with the same client id)
// does not, so such a pair backs off instead of taking turns every second.
class ReconnectDelay final {
public:
    using Duration = std::chrono::milliseconds;

    explicit ReconnectDelay(Duration first = std::chrono::seconds(1),
                            Duration longest = std::chrono::seconds(60));

    // The wait before the next try.
    Duration Next();
    // A connection ended after standing for `stood`.
    void ConnectionEnded(Duration stood);

private:
    Duration m_first;
    Duration m_longest;
    Duration m_next;
};

} // namespace ledsign::mqtt
