// The downloads to several ports on POSIX: one event loop on the calling thread.

#include "send/port_runner.h"

#include <vector>

#include "download/download_loop_linux.h"

namespace ledsign::send {

struct PortRunner::State {
    download::DownloadLoop loop;
    std::vector<download::Task<void>> downloads;
};

PortRunner::PortRunner() : m_state(std::make_unique<State>()) {}

PortRunner::~PortRunner() = default;

download::QuietPeriodDriver* PortRunner::DriverFor(link::Link& line) {
    return &m_state->loop.DriverFor(line);
}

std::optional<std::string> PortRunner::Add(download::Task<void> download) {
    m_state->downloads.push_back(std::move(download));
    return std::nullopt;
}

void PortRunner::Run(const std::chrono::milliseconds interval, const std::function<void()>& tick) {
    m_state->loop.Run(m_state->downloads, interval, tick);
}

} // namespace ledsign::send