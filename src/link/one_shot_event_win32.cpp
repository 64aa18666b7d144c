#include <windows.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "link/one_shot_event.h"

namespace ledsign::link {

OneShotEvent::OneShotEvent() {
    m_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_event == nullptr) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot make an event");
    }
}

OneShotEvent::~OneShotEvent() {
    ::CloseHandle(m_event);
}

void OneShotEvent::Set() noexcept {
    if (!m_set.exchange(true)) {
        ::SetEvent(m_event);
    }
}

std::optional<std::size_t> WaitForAny(const std::span<const OneShotEvent* const> events,
                                      const std::chrono::steady_clock::time_point deadline) {
    std::vector<HANDLE> handles;
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i] != nullptr) {
            handles.push_back(events[i]->Handle());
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
        const DWORD timeout = static_cast<DWORD>(std::min<decltype(left)>(left, INFINITE - 1));
        if (handles.empty()) {
            ::Sleep(timeout);
        } else if (::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                            FALSE, timeout) == WAIT_FAILED) {
            return std::nullopt;
        }
    }
}

} // namespace ledsign::link
