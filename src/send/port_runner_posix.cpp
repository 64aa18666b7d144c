// The downloads to several ports on POSIX: one event loop on the calling thread.

#include "send/port_runner.h"

#include <vector>

#include "link/download_loop.h"

namespace signsend {

struct PortRunner::State {
    signlink::DownloadLoop loop;
    std::vector<signlink::Task<void>> downloads;
};

PortRunner::PortRunner() : m_state(std::make_unique<State>()) {}

PortRunner::~PortRunner() = default;

signlink::QuietPeriodDriver* PortRunner::DriverFor(signlink::Link& line) {
    return &m_state->loop.DriverFor(line);
}

std::optional<std::string> PortRunner::Add(signlink::Task<void> download) {
    m_state->downloads.push_back(std::move(download));
    return std::nullopt;
}

void PortRunner::Run(const std::chrono::milliseconds interval, const std::function<void()>& tick) {
    m_state->loop.Run(m_state->downloads, interval, tick);
}

} // namespace signsend
