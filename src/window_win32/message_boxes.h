#pragma once

#include <windows.h>

#include <vector>

#include "form/form_view.h"

namespace ledsign::window_win32 {

// Every modal message of the Windows editor: the system's message box with exactly the
// caption it is given, over the middle of its owner (the editor's window, which takes no input
// meanwhile), or of the screen for a box without one. Once nobody is at the screen any more
// (the session ends, the console closes), the boxes that are up close as if OK were pressed
// and later ones are not shown; their texts go to standard error instead, so nothing they said
// is lost.
class MessageBoxes final {
public:
    // `owner` is the window the box keeps disabled while it is up, or null for none (the boxes
    // of the start, which come before the window).
    void Show(HWND owner, const form::Message& message);
    void StopWaitingForOperator();

private:
    static LRESULT CALLBACK NoticeNewBox(int code, WPARAM wParam, LPARAM lParam);

    bool m_unattended = false;
    // The boxes that wait for OK, innermost last (a box's own message loop may bring up
    // another), each with the message it shows.
    struct OpenBox {
        HWND window = nullptr;
        HWND owner = nullptr;
        const form::Message* message = nullptr;
    };
    std::vector<OpenBox> m_open;
};

} // namespace ledsign::window_win32