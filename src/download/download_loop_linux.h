#pragma once

#include <sys/epoll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "download/downloader.h"
#include "download/task.h"
#include "link/link.h"

namespace ledsign::download {

// Carries the downloads to many lines at once on one thread (POSIX).
//
// Each download parks at every quiet period of its echo wait (a Downloader given a driver from
// DriverFor). The loop waits for all of them together, in one epoll over the lines' descriptors
// up to the earliest deadline, and resumes each download when its period is over: 50 ms after
// it parked, or, for a period that ends on input (the fast pace), as soon as its line has input.
// A resumed download runs on until its next quiet period exactly as it would alone, so each line
// keeps its own bytes, pace and stall rule; the loop only decides when the waiting is over.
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

    // Waits until a watched line has input or `until` has come, and resumes the downloads
    // whose periods are over.
    void WaitAndResume(Clock::time_point until);

    int m_epoll = -1;
    bool m_onlyMillisecondWait = false; // the kernel has no epoll_pwait2
    std::vector<std::unique_ptr<Line>> m_lines;
    std::vector<epoll_event> m_ready; // room for an event of every line
};

} // namespace ledsign::download