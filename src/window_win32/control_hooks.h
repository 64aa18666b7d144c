#pragma once

#include <windows.h>

namespace ledsign::window_win32 {

// A control's messages go through a handler of the window's own before the control's own, as
// with the system's SetWindowSubclass, but without its look-up of a window property for every
// message, which under wine is a round trip to its server: filling a list of 100,000 entries
// took a minute that way. For the controls of the window's one thread.
using ControlHookProc = LRESULT (*)(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                                    void* context);

// From now on `control`'s messages go to `hook` with `context`, until the control is destroyed
// or UnhookControl is called.
void HookControl(HWND control, ControlHookProc hook, void* context);
void UnhookControl(HWND control);
// Hands a message on to the control's own handling; for the hook's use.
LRESULT CallControl(HWND control, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace ledsign::window_win32
