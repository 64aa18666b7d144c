#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <vector>

#include "link/one_shot_event.h"

namespace ledsign::link {

OneShotEvent::OneShotEvent() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::system_category(), "cannot make a pipe");
    }
    m_readEnd = ends[0];
    m_writeEnd = ends[1];
}

OneShotEvent::~OneShotEvent() {
    ::close(m_readEnd);
    ::close(m_writeEnd);
}

void OneShotEvent::Set() noexcept {
    if (m_set.exchange(true)) {
        return;
    }
    // The byte is never read: the pipe stays readable for every poll that watches it.
    const int saved = errno;
    static_cast<void>(::write(m_writeEnd, "!", 1));
    errno = saved;
}

std::optional<std::size_t> WaitForAny(const std::span<const OneShotEvent* const> events,
                                      const std::chrono::steady_clock::time_point deadline) {
    std::vector<pollfd> watched;
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i] != nullptr) {
            watched.push_back({events[i]->Descriptor(), POLLIN, 0});
            indexes.push_back(i);
        }
    }
    for (;;) {
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            if (events[indexes[i]]->IsSet()) {
                return indexes[i];
            }
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return std::nullopt;
        }
        const int timeout = static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
        if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
            return std::nullopt;
        }
    }
}

} // namespace ledsign::link
