#include "download/download_loop_linux.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace ledsign::download {

namespace {

constexpr auto kQuietPeriod = std::chrono::milliseconds(kStallSleepMs);

} // namespace

// One line in the loop: where its download is parked, since which period, and what is
// watched for it.
//
// A line's descriptor is watched edge-triggered: the loop hears of input that arrives, once,
// and is never woken again and again by input that merely waits (the line of a download
// sleeping out a steady period) or by a descriptor that stays readable with nothing to read (a
// hung-up terminal). That is safe because a download parks only right after a look that found
// nothing (or, at the fast pace, right after its byte went out, before any echo can be
// back), and whatever arrives after the descriptor was first watched wakes the loop, also
// while the loop is not waiting.
class DownloadLoop::Line final : public QuietPeriodDriver {
public:
    Line(DownloadLoop& loop, link::Link& link) : m_loop(loop), m_link(link) {}

    void Park(const QuietPeriod period, PeriodEnd& ending,
              const std::coroutine_handle<> download) override {
        m_parked = download;
        m_ending = &ending;
        m_endsOnInput = period.endsOnInput;
        ++m_loop.m_parked;
        if (!period.continuesLast) {
            ++m_period;
            m_loop.m_deadlines.push_back({this, m_period, Clock::now() + kQuietPeriod});
        }
        if (m_endsOnInput) {
            Watch(m_link.WatchForInput());
        }
    }

    bool Parked() const { return static_cast<bool>(m_parked); }
    // Whether `deadline` ends the period this line is parked in now.
    bool Ends(const Deadline& deadline) const { return Parked() && deadline.period == m_period; }
    // The line's descriptor turned ready: the period ends when it ends on input.
    bool EndsOnInput() const { return Parked() && m_endsOnInput; }
    void Resume(const PeriodEnd ending) {
        *m_ending = ending;
        --m_loop.m_parked;
        std::exchange(m_parked, {}).resume();
    }

private:
    void Watch(const link::InputWatch watch) {
        if (watch == m_watched) {
            return;
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLET | (watch.toSend ? EPOLLOUT : 0u);
        event.data.ptr = this;
        int done = 0;
        if (watch.descriptor < 0) {
            done = ::epoll_ctl(m_loop.m_epoll, EPOLL_CTL_DEL, m_watched.descriptor, nullptr);
        } else if (m_watched.descriptor == watch.descriptor) {
            done = ::epoll_ctl(m_loop.m_epoll, EPOLL_CTL_MOD, watch.descriptor, &event);
        } else {
            if (m_watched.descriptor >= 0) {
                static_cast<void>(
                    ::epoll_ctl(m_loop.m_epoll, EPOLL_CTL_DEL, m_watched.descriptor, nullptr));
            }
            done = ::epoll_ctl(m_loop.m_epoll, EPOLL_CTL_ADD, watch.descriptor, &event);
        }
        // A line that cannot be watched (the system's limit of watches) still has its
        // deadlines: its periods then run their full 50 ms, as at the steady pace.
        m_watched = done == 0 ? watch : link::InputWatch{};
    }

    DownloadLoop& m_loop;
    link::Link& m_link;
    std::coroutine_handle<> m_parked;
    PeriodEnd* m_ending = nullptr;
    std::uint64_t m_period = 0;
    bool m_endsOnInput = false;
    link::InputWatch m_watched;
};

DownloadLoop::DownloadLoop() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_ready(1) {
    if (m_epoll < 0) {
        throw std::system_error(errno, std::system_category(), "cannot make an event loop");
    }
}

DownloadLoop::~DownloadLoop() {
    ::close(m_epoll);
}

QuietPeriodDriver& DownloadLoop::DriverFor(link::Link& line) {
    m_ready.resize(m_lines.size() + 1);
    return *m_lines.emplace_back(std::make_unique<Line>(*this, line));
}

void DownloadLoop::Run(const std::span<Task<void>> tasks, const std::chrono::milliseconds interval,
                       const std::function<void()>& tick) {
    for (Task<void>& task : tasks) {
        task.Start();
    }
    Clock::time_point nextTick = Clock::now();
    // Every download that has not ended is parked with one of the lines.
    while (m_parked > 0) {
        Clock::time_point until = EarliestEnd();
        if (tick) {
            if (const Clock::time_point now = Clock::now(); now >= nextTick) {
                tick();
                nextTick = now + interval;
            }
            until = std::min(until, nextTick);
        }
        WaitAndResume(until);
    }
    for (Task<void>& task : tasks) {
        if (!task.Done()) {
            throw std::logic_error("a download waits for something other than its line");
        }
    }
    for (Task<void>& task : tasks) {
        task.Result();
    }
}

DownloadLoop::Clock::time_point DownloadLoop::EarliestEnd() {
    while (!m_deadlines.empty() && !m_deadlines.front().line->Ends(m_deadlines.front())) {
        m_deadlines.pop_front();
    }
    return m_deadlines.empty() ? Clock::time_point::max() : m_deadlines.front().end;
}

void DownloadLoop::WaitAndResume(const Clock::time_point until) {
    const auto left = std::max(until - Clock::now(), Clock::duration::zero());
    const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
    const timespec timeout{.tv_sec = static_cast<std::time_t>(seconds.count()),
                           .tv_nsec = static_cast<long>((left - seconds).count())};
    const int room = static_cast<int>(m_ready.size());
    // Kernels before 5.11 have no nanosecond wait and wait in whole milliseconds: rounded up,
    // never woken early. Once that is known, the finer wait is not tried again.
    const auto waitInMilliseconds = [&] {
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return ::epoll_wait(
            m_epoll, m_ready.data(), room,
            static_cast<int>(std::min<decltype(milliseconds)>(milliseconds, INT_MAX)));
    };
    int count = 0;
    if (m_onlyMillisecondWait) {
        count = waitInMilliseconds();
    } else {
        count = ::epoll_pwait2(m_epoll, m_ready.data(), room, &timeout, nullptr);
        if (count < 0 && errno == ENOSYS) {
            m_onlyMillisecondWait = true;
            count = waitInMilliseconds();
        }
    }
    if (count < 0 && errno != EINTR) {
        throw std::system_error(errno, std::system_category(), "the event loop cannot wait");
    }
    for (int n = 0; n < count; ++n) {
        Line& line = *static_cast<Line*>(m_ready[static_cast<std::size_t>(n)].data.ptr);
        if (line.EndsOnInput()) {
            line.Resume(PeriodEnd::InputMayHaveCome);
        }
    }
    const Clock::time_point now = Clock::now();
    while (!m_deadlines.empty() && m_deadlines.front().end <= now) {
        const Deadline over = m_deadlines.front();
        m_deadlines.pop_front();
        if (over.line->Ends(over)) {
            over.line->Resume(PeriodEnd::TimeUp);
        }
    }
}

} // namespace ledsign::download
