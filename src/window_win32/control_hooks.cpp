/*
 * Subclasses controls by replacing their window procedure with HookedProc and keeping, for each
 * control, the previous procedure, the hook and its context in a global vector. HookedProc looks
 * up the control's entry and calls the hook, which hands messages on through CallControl. Entries
 * go on WM_NCDESTROY or through UnhookControl.
 */
#include "control_hooks.h"

#include <algorithm>
#include <vector>

namespace ledsign::window_win32 {

namespace {

struct Hook {
    HWND control = nullptr;
    ControlHookProc proc = nullptr;
    void* context = nullptr;
    WNDPROC own = nullptr; // the control's own handling
};

// A few dozen at most, all of the window's thread.
std::vector<Hook> g_hooks;

Hook* HookOf(HWND control) {
    const auto found = std::find_if(g_hooks.begin(), g_hooks.end(), [control](const Hook& hook) {
        return hook.control == control;
    });
    return found == g_hooks.end() ? nullptr : &*found;
}

LRESULT CALLBACK HookedProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    const Hook* hook = HookOf(control);
    if (hook == nullptr) {
        return ::DefWindowProcW(control, message, wParam, lParam);
    }
    if (message == WM_NCDESTROY) {
        // Copied first because UnhookControl erases the entry that hook points into.
        const WNDPROC own = hook->own;
        UnhookControl(control);
        return ::CallWindowProcW(own, control, message, wParam, lParam);
    }
    return hook->proc(control, message, wParam, lParam, hook->context);
}

} // namespace

void HookControl(HWND control, ControlHookProc proc, void* context) {
    // A null or already hooked control is left alone, so a second hook can never store HookedProc
    // as the control's own procedure.
    if (control == nullptr || HookOf(control) != nullptr) {
        return;
    }
    const auto own = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(control, GWLP_WNDPROC));
    g_hooks.push_back({control, proc, context, own});
    ::SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(HookedProc));
}

void UnhookControl(HWND control) {
    const Hook* hook = HookOf(control);
    if (hook == nullptr) {
        return;
    }
    ::SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hook->own));
    // The procedure is restored before the entry is erased, since hook points into the vector.
    std::erase_if(g_hooks, [control](const Hook& each) { return each.control == control; });
}

LRESULT CallControl(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    const Hook* hook = HookOf(control);
    return hook == nullptr ? ::DefWindowProcW(control, message, wParam, lParam)
                           : ::CallWindowProcW(hook->own, control, message, wParam, lParam);
}

} // namespace ledsign::window_win32
