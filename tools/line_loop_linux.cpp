#include "line_loop_linux.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "byte_log.h"

namespace ledsign::tools {

LineLoop::LineLoop(const LineSettings& settings, const int terminal, ByteLog& log)
    : m_settings(settings), m_terminal(terminal), m_log(log), m_sign(settings.faults) {}

void LineLoop::Watch(const int fd, std::function<void()> handle, Due due) {
    m_watched.push_back({fd, std::move(handle), std::move(due)});
}

std::optional<std::string> LineLoop::Run(const std::span<const int> stopFds) {
    // The stop descriptors first, then the terminal, then the watched ones.
    std::vector<pollfd> watched;
    for (const int fd : stopFds) {
        watched.push_back({fd, POLLIN, 0});
    }
    const std::size_t terminalAt = watched.size();
    watched.push_back({m_terminal, POLLIN, 0});
    for (const Watched& other : m_watched) {
        watched.push_back({other.fd, POLLIN, 0});
    }

    for (;;) {
        const Clock::time_point now = Clock::now();
        SendDue(now);
        if (m_sign.AwaitingSilence() && now - m_lastActivity >= kBrokenDownloadSilence) {
            Report(m_sign.Silence());
        }

        // A hung-up terminal is left out of the wait (a negative descriptor is) until its
        // pause is over.
        const bool listen = now >= m_pausedUntil;
        watched[terminalAt].fd = listen ? m_terminal : -1;
        const std::optional<Clock::time_point> wake = NextWake(now);
        timespec timeout{};
        if (wake) {
            const auto left = std::max(Clock::duration::zero(), *wake - now);
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            timeout.tv_sec = static_cast<time_t>(seconds.count());
            timeout.tv_nsec = static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
        }
        if (::ppoll(watched.data(), watched.size(), wake ? &timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::string("waiting failed: ") + std::strerror(errno);
        }
        for (std::size_t index = 0; index < terminalAt; ++index) {
            if (watched[index].revents != 0) {
                return std::nullopt;
            }
        }
        if (watched[terminalAt].revents != 0) {
            Receive(watched[terminalAt].revents);
        }
        for (std::size_t index = 0; index < m_watched.size(); ++index) {
            const Watched& other = m_watched[index];
            const std::optional<Clock::time_point> due = other.due ? other.due() : std::nullopt;
            if (watched[terminalAt + 1 + index].revents != 0 || (due && Clock::now() >= *due)) {
                other.handle();
            }
        }
    }
}

// The earliest of: the next echo due, the end of a broken download's silence, the end of a
// hangup's pause, a watcher's next look. None: only the descriptors can wake the line.
std::optional<LineLoop::Clock::time_point> LineLoop::NextWake(const Clock::time_point now) const {
    std::optional<Clock::time_point> wake;
    const auto consider = [&wake](const Clock::time_point when) {
        wake = wake ? std::min(*wake, when) : when;
    };
    if (!m_pending.empty()) {
        consider(m_pending.front().due);
    }
    if (m_sign.AwaitingSilence()) {
        consider(m_lastActivity + kBrokenDownloadSilence);
    }
    if (now < m_pausedUntil) {
        consider(m_pausedUntil);
    }
    for (const Watched& other : m_watched) {
        if (const auto due = other.due ? other.due() : std::nullopt) {
            consider(*due);
        }
    }
    return wake;
}

void LineLoop::Receive(const short events) {
    std::uint8_t buffer[256];
    const ssize_t got = (events & POLLIN) != 0 ? ::read(m_terminal, buffer, sizeof buffer) : -1;
    if (got <= 0) {
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        // No one on the other side (or an error): look again a little later.
        m_pausedUntil = Clock::now() + kHangupPause;
        return;
    }
    const Clock::time_point now = Clock::now();
    m_lastActivity = now;
    for (ssize_t index = 0; index < got; ++index) {
        const std::uint8_t byte = buffer[index];
        m_log.Write(now, "rx", byte);
        const Response response = m_sign.Receive(byte);
        Report(response);
        Schedule(now, response.send);
    }
}

void LineLoop::Report(const Response& response) {
    if (m_reporter) {
        m_reporter(response);
    }
}

void LineLoop::Schedule(const Clock::time_point received, const std::vector<std::uint8_t>& bytes) {
    Clock::time_point arrived = received;
    if (m_settings.wire) {
        // The byte is only all there once its ten bits have come down the line, after any
        // bytes ahead of it.
        arrived = std::max(received, m_lastArrival) + kWireTime;
        m_lastArrival = arrived;
    }
    const Clock::duration spacing =
        m_settings.wire ? Clock::duration(kWireTime) : Clock::duration::zero();
    for (const std::uint8_t byte : bytes) {
        Clock::time_point due = arrived + m_settings.delay;
        if (m_lastDue) {
            due = std::max(due, *m_lastDue + spacing);
        }
        m_lastDue = due;
        m_pending.push_back({due, byte});
    }
}

void LineLoop::SendDue(const Clock::time_point now) {
    while (!m_pending.empty() && m_pending.front().due <= now) {
        const std::uint8_t byte = m_pending.front().byte;
        m_pending.pop_front();
        // A full queue on the editor's side loses the byte, as an overrun would.
        if (::write(m_terminal, &byte, 1) == 1) {
            m_log.Write(Clock::now(), "tx", byte);
        }
        m_lastActivity = now;
    }
}

} // namespace ledsign::tools
