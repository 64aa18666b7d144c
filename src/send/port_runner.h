#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "download/downloader.h"
#include "download/task.h"
#include "link/link.h"

namespace ledsign::send {

// Runs the downloads to several ports side by side until all have ended. On POSIX they share
// one event loop on the calling thread (port_runner_linux.cpp); on Windows each port has a
// thread of its own that runs its download straight through (port_runner_win32.cpp).
class PortRunner final {
public:
    // Throws std::system_error when the system gives no event loop.
    PortRunner();
    ~PortRunner();
    PortRunner(const PortRunner&) = delete;
    PortRunner& operator=(const PortRunner&) = delete;

    // What the download on `line` spends its quiet periods with: the loop, or none where the
    // download sleeps them out on its own thread.
    download::QuietPeriodDriver* DriverFor(link::Link& line);
    // Takes a port's download, made with DriverFor. When it cannot run (no thread to be had),
    // gives why: it has not started and never will.
    std::optional<std::string> Add(download::Task<void> download);
    // Runs the downloads until all have ended; `tick` (when given) is called at once and then
    // every `interval` meanwhile, on this thread.
    void Run(std::chrono::milliseconds interval, const std::function<void()>& tick);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace ledsign::send