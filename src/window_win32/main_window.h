#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "drop_down_list.h"
#include "form/form.h"
#include "form/window_table.h"
#include "message_boxes.h"
#include "message_editor.h"
#include "port_tooltips.h"
#include "window_controls.h"

namespace ledsign::window_win32 {

// Nobody is at the screen any more (Ctrl+C, a closed console): the boxes answer themselves and
// the window closes. wParam: nonzero when the process ends as soon as the history is saved, so
// it is saved at once. Posted to the window.
inline constexpr UINT kCloseUnattendedMessage = WM_APP + 2;

// The editor's one window with the Windows API alone: the controls of the window table (made
// by WindowControls, scaled to the monitor's resolution), showing what the form
// (form::EditorForm) pushes, and every doing of the operator handed to the form's handler with
// its slot: the message editors (MessageEditor) and the lists (DropDownList) report their own.
class MainWindow final : private form::FormView {
public:
    // Makes the window with all its controls, hidden. `folder` holds the history files.
    MainWindow(HINSTANCE instance, const std::filesystem::path& folder);
    // As the program ends: hides the window, ends the form (the history is saved), then
    // destroys the window.
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND Handle() const { return m_window; }
    // The form's start: a box of the start (a port error) comes up before the window does.
    void Start();
    // Set once the history has been saved at the end of the session, when the system may end
    // the process at any moment.
    void SetSavedSignal(HANDLE event) { m_savedSignal = event; }
    // Whether the window has been closed (also while it was starting).
    bool Closed() const { return m_closed; }
    // Shows the window centred on the desktop.
    void Show();
    // Hands a message of the loop to the window's keyboard handling (Tab, the arrow keys).
    bool TranslateForWindow(MSG& message);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void Command(HWND control, int code);
    void SliderMoved(HWND slider);
    LRESULT LabelColours(HDC dc, HWND label) const;
    void PaintBorder();
    void EndOfSession();
    int Scaled(int pixels) const {
        return ::MulDiv(pixels, static_cast<int>(m_dpi), form::kLayoutDpi);
    }
    MessageEditor* EditorOf(int slot);
    DropDownList* ListOf(HWND control);

    // form::FormView
    void ShowText(int slot, std::string_view text, std::size_t caret) override;
    void ShowCounter(int slot, std::size_t count) override;
    void ShowLevel(int slot, form::Level level, int position) override;
    void ShowHistory(int slot, const form::HistoryList& list) override;
    void ShowPort(int port) override;
    void ShowProgress(const form::Progress& progress) override;
    void EnableInput(bool enabled) override;
    void RunIdleTimer(bool running) override;
    void ShowMessage(const form::Message& message) override;
    void StopWaitingForOperator() override;
    void ProcessEvents() override;
    void SleepStallPeriod() override;
    void CloseWindow() override;

    void SetCaption(HWND label, std::string_view caption);

    HWND m_window = nullptr;
    UINT m_dpi = form::kLayoutDpi;
    HBRUSH m_windowBrush = nullptr;
    HBRUSH m_valueBrush = nullptr;
    WindowControls m_controls;
    HWND m_focusBeforeDisabled = nullptr;
    HANDLE m_savedSignal = nullptr;
    bool m_closed = false;
    bool m_shown = false;
    MessageBoxes m_boxes;
    PortTooltips m_portTooltips;

    form::EditorForm m_form;
    // Made once the window and the form exist; they go before the form does.
    std::array<std::optional<MessageEditor>, form::kShownSlots> m_editors;
    std::array<std::optional<DropDownList>, form::kShownSlots> m_historyLists;
    std::optional<DropDownList> m_portChooser;
};

} // namespace ledsign::window_win32
