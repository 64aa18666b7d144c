// The editor's entry routine on Windows: the common controls, the one window, the message loop.

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <memory>

#include "form/form.h"
#include "link/data_folder.h"
#include "main_window.h"
#include "message_boxes.h"

namespace {

// The window, for the console's handler, which runs on a thread of its own.
std::atomic<HWND> g_window = nullptr;
// Set once the history has been saved after the console closed.
HANDLE g_saved = nullptr;

// How long the console's handler may take before the system ends the process (5 seconds),
// less a margin.
constexpr DWORD kConsoleCloseWaitMs = 4500;

// Ctrl+C and Ctrl+Break close the window the way the operator would, with no box waiting for
// anyone; a closed console ends the process as soon as this returns, so the history is saved
// first.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    HWND window = g_window.load();
    if (window == nullptr) {
        return FALSE; // nothing to save yet
    }
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        ::PostMessageW(window, ledsign::window_win32::kCloseUnattendedMessage, 0, 0);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        ::PostMessageW(window, ledsign::window_win32::kCloseUnattendedMessage, 1, 0);
        ::WaitForSingleObject(g_saved, kConsoleCloseWaitMs);
        return TRUE;
    default:
        return FALSE;
    }
}

// A box of its own, with no window to keep disabled.
void ShowError(const ledsign::form::Message& message) {
    ledsign::window_win32::MessageBoxes().Show(nullptr, message);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    try {
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_BAR_CLASSES |
                                                            ICC_PROGRESS_CLASS | ICC_TAB_CLASSES};
        ::InitCommonControlsEx(&controls);
        // The editors are RichEdit controls of this library, which comes with every Windows.
        if (::LoadLibraryW(L"msftedit.dll") == nullptr) {
            ShowError({ledsign::form::MessageKind::Error,
                       "The system's RichEdit library (msftedit.dll) "
                       "cannot be loaded.",
                       ledsign::form::kApplicationTitle});
            return 0;
        }
        g_saved = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

        std::unique_ptr<ledsign::window_win32::MainWindow> window;
        try {
            window = std::make_unique<ledsign::window_win32::MainWindow>(
                instance, ledsign::link::DataFolder());
        } catch (...) {
            ShowError(ledsign::form::CaughtErrorMessage());
            return 0;
        }
        window->SetSavedSignal(g_saved);
        g_window = window->Handle();
        // The form starts before the window is shown: a port error box comes up before it.
        window->Start();
        // A close asked for while the start's boxes were up: the window is never shown.
        if (!window->Closed()) {
            window->Show();
            MSG message;
            while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
                if (!window->TranslateForWindow(message)) {
                    ::TranslateMessage(&message);
                    ::DispatchMessageW(&message);
                }
            }
        }
        g_window = nullptr;
        // The form ends: the history files are written.
        window.reset();
        if (g_saved != nullptr) {
            ::SetEvent(g_saved);
        }
    } catch (...) {
        ShowError(ledsign::form::CaughtErrorMessage());
    }
    return 0;
}
