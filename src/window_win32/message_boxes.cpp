#include "message_boxes.h"

#include <algorithm>
#include <string>

#include "form/form.h"
#include "text_conversion.h"

namespace ledsign::window_win32 {

namespace {

// The boxes of the one window thread; the hook below has no other way to reach them.
MessageBoxes* g_showing = nullptr;

// The system puts a box in the middle of the screen; one with an owner goes over the owner's
// middle, as far as the owner's monitor allows.
void CentreOver(HWND box, HWND owner) {
    RECT ownerRect;
    RECT boxRect;
    if (!::GetWindowRect(owner, &ownerRect) || !::GetWindowRect(box, &boxRect)) {
        return;
    }
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    const LONG width = boxRect.right - boxRect.left;
    const LONG height = boxRect.bottom - boxRect.top;
    const LONG left = (ownerRect.left + ownerRect.right - width) / 2;
    const LONG top = (ownerRect.top + ownerRect.bottom - height) / 2;
    ::SetWindowPos(
        box, nullptr,
        static_cast<int>(std::clamp(left, work.left, std::max(work.left, work.right - width))),
        static_cast<int>(std::clamp(top, work.top, std::max(work.top, work.bottom - height))), 0, 0,
        SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

LRESULT CALLBACK MessageBoxes::NoticeNewBox(int code, WPARAM wParam, LPARAM lParam) {
    // The box being shown is the first dialog window that comes up while the innermost
    // MessageBoxW runs.
    if (code == HCBT_ACTIVATE && g_showing != nullptr && !g_showing->m_open.empty() &&
        g_showing->m_open.back().window == nullptr) {
        const auto window = reinterpret_cast<HWND>(wParam);
        wchar_t className[16] = {};
        ::GetClassNameW(window, className, 16);
        if (std::wstring_view(className) == L"#32770") {
            g_showing->m_open.back().window = window;
            if (g_showing->m_open.back().owner != nullptr) {
                CentreOver(window, g_showing->m_open.back().owner);
            }
            if (g_showing->m_unattended) {
                ::PostMessageW(window, WM_COMMAND, IDOK, 0);
            }
        }
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

void MessageBoxes::Show(HWND owner, const form::Message& message) {
    if (m_unattended) {
        form::WriteUnattended(message);
        return;
    }
    UINT style = MB_OK | MB_SETFOREGROUND;
    if (message.kind == form::MessageKind::Error) {
        style |= MB_ICONERROR;
    }
    if (owner == nullptr) {
        style |= MB_TASKMODAL;
    }
    m_open.push_back({nullptr, owner, &message});
    g_showing = this;
    HHOOK hook = ::SetWindowsHookExW(WH_CBT, NoticeNewBox, nullptr, ::GetCurrentThreadId());
    ::MessageBoxW(owner, Wide(message.text).c_str(), Wide(message.caption).c_str(), style);
    if (hook != nullptr) {
        ::UnhookWindowsHookEx(hook);
    }
    m_open.pop_back();
}

void MessageBoxes::StopWaitingForOperator() {
    if (m_unattended) {
        return;
    }
    m_unattended = true;
    // Each box's loop returns once the loops of the boxes above it have returned to it.
    for (const OpenBox& box : m_open) {
        form::WriteUnattended(*box.message);
        if (box.window != nullptr) {
            ::PostMessageW(box.window, WM_COMMAND, IDOK, 0);
        }
    }
}

} // namespace ledsign::window_win32