#include "mqtt/reconnect_delay.h"

#include <algorithm>

namespace ledsign::mqtt {

ReconnectDelay::ReconnectDelay(const Duration first, const Duration longest)
    : m_first(first), m_longest(std::max(first, longest)), m_next(first) {}

ReconnectDelay::Duration ReconnectDelay::Next() {
    const Duration wait = m_next;
    m_next = std::min(m_next * 2, m_longest);
    return wait;
}

void ReconnectDelay::ConnectionEnded(const Duration stood) {
    if (stood >= m_longest) {
        m_next = m_first;
    }
}

} // namespace ledsign::mqtt
