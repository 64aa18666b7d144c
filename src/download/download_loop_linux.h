#pragma once

#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "download/quiet_period.h"
#include "download/task.h"
#include "link/link.h"

namespace ledsign::download {

// Carries the downloads to many lines at once on one thread (Linux: epoll).
//
// Each download parks at every quiet period of its echo wait (a Downloader made with the
// driver from DriverFor). The loop waits for all of them together, in one epoll over the
// lines' descriptors up to the earliest deadline, and resumes each download when its period
// is over: 50 ms after it parked, or, for a period that ends on input (the fast pace), as
// soon as its line stirs. The loop itself never looks at a line: the resumed download does,
// once, and parks again for the rest of the period when nothing came. A resumed download runs
// on until its next quiet period exactly as it would alone, so each line keeps its own bytes,
// pace and stall rule; the loop only decides when the waiting is over. Its work per wake is
// the lines that woke and the periods that ended, whatever the number of lines.
class DownloadLoop final {
public:
    using Clock = std::chrono::steady_clock;

    // Throws std::system_error when the system gives no epoll instance.
    DownloadLoop();
    ~DownloadLoop();
    DownloadLoop(const DownloadLoop&) = delete;
    DownloadLoop& operator=(const DownloadLoop&) = delete;

    // The driver for the download on `line`; it lives as long as the loop.
    QuietPeriodDriver& DriverFor(link::Link& line);

    // Starts every task, then resumes them as their quiet periods end, until all have ended;
    // then rethrows the first exception that ended one, if any. Meanwhile `tick` (when given)
    // is called at once and then every `interval`.
    void Run(std::span<Task<void>> tasks, std::chrono::milliseconds interval = {},
             const std::function<void()>& tick = {});

private:
    class Line;
    // A period's end, in the order the periods began: every period is 50 ms long, so that is
    // also the order of their ends. An entry whose line has parked anew since is passed over.
    struct Deadline {
        Line* line = nullptr;
        std::uint64_t period = 0; // the line's period number when it parked
        Clock::time_point end;
    };

    // Waits until a watched line stirs or `until` has come, and resumes the downloads whose
    // periods are over.
    void WaitAndResume(Clock::time_point until);
    // The end of the earliest period still running; none when nothing is parked.
    Clock::time_point EarliestEnd();

    int m_epoll = -1;
    bool m_onlyMillisecondWait = false; // the kernel has no epoll_pwait2
    std::vector<std::unique_ptr<Line>> m_lines;
    std::vector<epoll_event> m_ready; // room for an event of every line
    std::deque<Deadline> m_deadlines;
    std::size_t m_parked = 0; // downloads parked now
};

} // namespace ledsign::download
