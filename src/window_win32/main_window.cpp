/*
 * The editor's main window on Win32: it registers a class, makes a fixed-size window and its
 * controls, and wires each shown slot's editor and history list and the port chooser to the form,
 * whose callbacks (form::FormView) it implements to show text, levels, history, progress and
 * boxes. Messages go from WindowProc to Handle, which passes operator actions to the form and
 * paints the margin that Handle carves out of the client area. The expected order is constructor,
 * Start, Show, a loop that hands each message to TranslateForWindow first, then the destructor,
 * which ends the form. m_shown decides whether boxes are owned by the window, and m_closed keeps
 * the quit from being posted twice.
 */
#include "main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "control_ids.h"
#include "download/downloader.h"
#include "text_conversion.h"

namespace ledsign::window_win32 {

namespace {

using form::Role;

constexpr wchar_t kWindowClass[] = L"LedSignEditorWindow";
// The identifier of the one timer: WM_TIMER passes only this one on to the form's idle tick.
constexpr UINT_PTR kIdleTimer = 1;

constexpr COLORREF ColourOf(form::Colour colour) {
    return RGB(colour.red, colour.green, colour.blue);
}

// The class starts with the default procedure; the constructor swaps in WindowProc once the
// window's pointer to this object is stored, and WindowProc falls back to the default while that
// pointer is null.
void RegisterWindowClass(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = ::DefWindowProcW; // replaced as the window is made
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassExW(&windowClass);
}

// No resizing border and no maximize box, so the window keeps the size the constructor gives it;
// WS_CLIPCHILDREN keeps the background fill off the controls. The same styles go to
// AdjustWindowRectExForDpi, so the computed frame matches the real one.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

} // namespace

// ---- Making the window -----------------------------------------------------------------------

MainWindow::MainWindow(HINSTANCE instance, const std::filesystem::path& folder)
    : m_form(*this, folder, std::filesystem::path()) {
    RegisterWindowClass(instance);
    // Owned by the window and deleted in the destructor; the window brush fills the background and
    // the margin, and both are returned for the labels.
    m_windowBrush = ::CreateSolidBrush(ColourOf(form::kWindowColour));
    m_valueBrush = ::CreateSolidBrush(ColourOf(form::kValueBackground));

    const std::wstring title = Wide(form::kApplicationTitle);
    // Size and place are left to the system here: the end of the constructor sets the size, and
    // Show sets the place.
    m_window = ::CreateWindowExW(kWindowExStyle, kWindowClass, title.c_str(), kWindowStyle,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                 nullptr, nullptr, instance, nullptr);
    if (m_window == nullptr) {
        throw std::runtime_error("The editor's window cannot be made.");
    }
    ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc));
    // The window may start on a monitor of its own resolution.
    m_dpi = ::GetDpiForWindow(m_window);

    m_controls.Create(m_window, instance);
    // Slot n lives at index n - 1, which EditorOf, ShowHistory and ListOf rely on.
    for (int slot = 1; slot <= form::kShownSlots; ++slot) {
        const auto index = static_cast<std::size_t>(slot - 1);
        m_editors[index].emplace(m_controls.Of(Role::MessageEditor, slot), slot, m_form, m_boxes);
        m_historyLists[index].emplace(m_controls.Of(Role::HistoryList, slot),
                                      [this, slot](int item) { m_form.HistoryChosen(slot, item); });
    }
    // The list's items count from 0 and ports from 1: item 0 is port 1, and ShowPort maps back.
    m_portChooser.emplace(m_controls.Of(Role::PortChooser),
                          [this](int item) { m_form.PortChosen(item + 1); });
    m_portTooltips.Attach(m_window, m_portChooser->Control(),
                          [this](int port) { return Wide(m_form.PortDescription(port)); });
    // Layout runs at the window's DPI, then the window is sized from 841 by 438 layout pixels (821
    // + 2 * 10 and 418 + 2 * 10), scaled to that DPI and grown by the frame.
    m_controls.Layout(m_dpi);
    m_portTooltips.SetFont(m_controls.WindowFont());

    // The window's size: the client area and the border around it, inside the frame.
    RECT frame{0, 0, Scaled(form::kClientWidth + 2 * form::kBorderWidth),
               Scaled(form::kClientHeight + 2 * form::kBorderWidth)};
    ::AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, kWindowExStyle, m_dpi);
    ::SetWindowPos(m_window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// The form's start may show boxes; as m_shown is still false, they have no owner.
void MainWindow::Start() {
    m_form.Start();
}

// The window is hidden and m_shown cleared first, so a box the form shows while it ends has no
// owner; the timer is killed after End, so no idle tick reaches an ended form.
MainWindow::~MainWindow() {
    ::ShowWindow(m_window, SW_HIDE);
    m_shown = false;
    m_form.End();
    ::KillTimer(m_window, kIdleTimer);
    // The controls' own handling goes before the window does.
    for (auto& editor : m_editors) {
        editor.reset();
    }
    for (auto& list : m_historyLists) {
        list.reset();
    }
    m_portChooser.reset();
    ::SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    ::DestroyWindow(m_window);
    ::DeleteObject(m_windowBrush);
    ::DeleteObject(m_valueBrush);
}

// Centring, as in a 1920-pixel-wide work area with an 861-pixel window: left = (1920 - 861) / 2 =
// 529.
void MainWindow::Show() {
    // Centred on the desktop's work area.
    RECT work;
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT frame;
    ::GetWindowRect(m_window, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    ::SetWindowPos(m_window, nullptr, work.left + (work.right - work.left - width) / 2,
                   work.top + (work.bottom - work.top - height) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Set before the window appears, so every box from here on is owned by the window.
    m_shown = true;
    ::ShowWindow(m_window, SW_SHOWNORMAL);
    ::UpdateWindow(m_window);
}

// True when the dialog handling has consumed the message (Tab between controls, Enter and Escape
// as IDOK and IDCANCEL); the caller then neither translates nor dispatches it.
bool MainWindow::TranslateForWindow(MSG& message) {
    return ::IsDialogMessageW(m_window, &message) != FALSE;
}

// Null for any slot outside 1 to kShownSlots.
MessageEditor* MainWindow::EditorOf(int slot) {
    return slot >= 1 && slot <= form::kShownSlots ? &*m_editors[static_cast<std::size_t>(slot - 1)]
                                                  : nullptr;
}

// Null when the handle is neither the port chooser nor a history list.
DropDownList* MainWindow::ListOf(HWND control) {
    if (m_portChooser && m_portChooser->Control() == control) {
        return &*m_portChooser;
    }
    for (std::optional<DropDownList>& list : m_historyLists) {
        if (list && list->Control() == control) {
            return &*list;
        }
    }
    return nullptr;
}

// ---- The border ----------------------------------------------------------------------------

// The margin between the frame and the client area, in the window colour.
void MainWindow::PaintBorder() {
    // The client rectangle is taken to screen coordinates, then made relative to the window's top
    // left, the origin of the window DC; the fill then covers only the ring between it and its
    // border-wide inflation.
    RECT window;
    ::GetWindowRect(m_window, &window);
    RECT client;
    ::GetClientRect(m_window, &client);
    ::MapWindowPoints(m_window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    ::OffsetRect(&client, -window.left, -window.top);
    RECT outer = client;
    ::InflateRect(&outer, Scaled(form::kBorderWidth), Scaled(form::kBorderWidth));
    HDC dc = ::GetWindowDC(m_window);
    if (dc == nullptr) {
        return;
    }
    ::ExcludeClipRect(dc, client.left, client.top, client.right, client.bottom);
    ::FillRect(dc, &outer, m_windowBrush);
    ::ReleaseDC(m_window, dc);
}

// ---- Events ---------------------------------------------------------------------------------

LRESULT CALLBACK MainWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null before the constructor stores the pointer and after the destructor clears it.
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    // Nothing may leave a handler through the system's code: an error ends that handler only
    // and is shown in the error box, and the program goes on.
    try {
        return self->Handle(message, wParam, lParam);
    } catch (...) {
        // A box that itself fails is swallowed too, so nothing leaves through the system's code;
        // the message then answers 0.
        try {
            self->ShowMessage(form::CaughtErrorMessage());
        } catch (...) {
        }
    }
    return 0;
}

LRESULT MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // The default client rectangle shrinks by the border on every side, so the margin becomes
    // non-client area that only PaintBorder paints.
    case WM_NCCALCSIZE: {
        const LRESULT result = ::DefWindowProcW(m_window, message, wParam, lParam);
        auto* client = reinterpret_cast<RECT*>(lParam); // the first rectangle either way
        ::InflateRect(client, -Scaled(form::kBorderWidth), -Scaled(form::kBorderWidth));
        return result;
    }
    // The margin is painted after the default frame painting, so its fill stays on top.
    case WM_NCPAINT:
    case WM_NCACTIVATE: {
        const LRESULT result = ::DefWindowProcW(m_window, message, wParam, lParam);
        PaintBorder();
        return result;
    }
    case WM_ERASEBKGND: {
        RECT area;
        ::GetClientRect(m_window, &area);
        ::FillRect(reinterpret_cast<HDC>(wParam), &area, m_windowBrush);
        // Nonzero tells the system the background is erased.
        return 1;
    }
    case WM_CTLCOLORSTATIC:
        return LabelColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_COMMAND:
        Command(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
        return 0;
    case WM_MEASUREITEM: {
        // Asked while a list is made; WindowControls sets the real heights.
        auto& measure = *reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        // A placeholder height of 13 layout pixels.
        measure.itemHeight = static_cast<UINT>(Scaled(13));
        return TRUE;
    }
    case WM_DRAWITEM: {
        const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        // Only the drop-down lists are drawn by the window.
        if (item.CtlType != ODT_COMBOBOX) {
            return FALSE;
        }
        DropDownList::Draw(item);
        return TRUE;
    }
    case WM_HSCROLL:
        SliderMoved(reinterpret_cast<HWND>(lParam));
        return 0;
    case WM_NOTIFY:
        m_portTooltips.Notify(*reinterpret_cast<const NMHDR*>(lParam));
        return 0;
    case kListClosedMessage:
        // wParam is the closed list's control identifier.
        if (DropDownList* list = ListOf(::GetDlgItem(m_window, static_cast<int>(wParam)))) {
            list->Closed();
        }
        return 0;
    case WM_TIMER:
        if (wParam == kIdleTimer) {
            m_form.IdleTick();
        }
        return 0;
    case WM_CLOSE:
        // The form decides; while a download runs the window closes once it has ended.
        if (!m_closed && m_form.CloseAsked()) {
            m_closed = true;
            ::PostQuitMessage(0);
        }
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE; // nothing refuses the end of the session
    case WM_ENDSESSION:
        if (wParam != FALSE) {
            EndOfSession();
        }
        return 0;
    case kCloseUnattendedMessage:
        // 1 comes from a closed console, logoff or shutdown, where the process ends soon; 0 comes
        // from Ctrl+C or Ctrl+Break, which close as the operator would.
        if (wParam != 0) {
            EndOfSession();
        } else {
            m_form.CloseUnattended();
        }
        return 0;
    case WM_DPICHANGED: {
        // The new DPI is in the high word; the controls are laid out anew and the window takes the
        // system's suggested rectangle.
        m_dpi = HIWORD(wParam);
        m_controls.Layout(m_dpi);
        m_portTooltips.SetFont(m_controls.WindowFont());
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(m_window, nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        ::InvalidateRect(m_window, nullptr, TRUE);
        return 0;
    }
    default:
        return ::DefWindowProcW(m_window, message, wParam, lParam);
    }
}

// The labels by their looks: the counters and the sliders' values on aqua, the rest (and the
// sliders' background) in white on the window's colour.
LRESULT MainWindow::LabelColours(HDC dc, HWND label) const {
    // Only labels whose look is Value get the value colours; labels of any other role and handles
    // that are no control fall through.
    const form::Control* control = m_controls.ControlOf(label);
    if (control != nullptr && form::KindOf(control->role) == form::Kind::Label &&
        form::LookOf(control->role) == form::Look::Value) {
        ::SetTextColor(dc, ColourOf(form::kValueColour));
        ::SetBkColor(dc, ColourOf(form::kValueBackground));
        return reinterpret_cast<LRESULT>(m_valueBrush);
    }
    ::SetTextColor(dc, ColourOf(form::kCaptionColour));
    ::SetBkColor(dc, ColourOf(form::kWindowColour));
    return reinterpret_cast<LRESULT>(m_windowBrush);
}

// The session ends or the console closes: the system ends the process soon after this returns,
// so the boxes answer themselves, the window closes as far as it can, and the history is saved
// now rather than as the program ends.
void MainWindow::EndOfSession() {
    // The signal lets the console handler, waiting for it, return once the history is written.
    m_form.CloseUnattended();
    m_form.End();
    if (m_savedSignal != nullptr) {
        ::SetEvent(m_savedSignal);
    }
}

void MainWindow::Command(HWND handle, int code) {
    // Handles that map to no control, such as IDOK and IDCANCEL from the dialog handling, end
    // here.
    const form::Control* control = m_controls.ControlOf(handle);
    if (control == nullptr) {
        // IDOK and IDCANCEL (Enter and Escape) do nothing: the window closes only by its close
        // button.
        return;
    }
    switch (control->role) {
    case Role::MessageEditor:
        if (code == EN_CHANGE) {
            EditorOf(control->slot)->Changed();
        } else if (code == EN_SETFOCUS) {
            EditorOf(control->slot)->FocusEntered();
        }
        break;
    case Role::HistoryList:
    case Role::PortChooser:
        // The port tooltips learn of the opening before the list handles the notification.
        if (control->role == Role::PortChooser && code == CBN_DROPDOWN) {
            m_portTooltips.ListOpened();
        }
        // Not null: both roles are drop-down lists made by the constructor.
        ListOf(handle)->Notified(code);
        break;
    case Role::DownloadButton:
        if (code == BN_CLICKED) {
            m_form.DownloadClicked();
        }
        break;
    default:
        break;
    }
}

// Every slider notification, any scroll code, reports the current position; a speed slider reports
// Speed, every other slider Luminance.
void MainWindow::SliderMoved(HWND slider) {
    const form::Control* control = m_controls.ControlOf(slider);
    if (control == nullptr || form::KindOf(control->role) != form::Kind::Slider) {
        return;
    }
    const auto position = static_cast<int>(::SendMessageW(slider, TBM_GETPOS, 0, 0));
    m_form.LevelMoved(
        control->slot,
        control->role == Role::SpeedSlider ? form::Level::Speed : form::Level::Luminance, position);
}

// ---- form::FormView -------------------------------------------------------------------------

void MainWindow::SetCaption(HWND label, std::string_view caption) {
    // Null for a role that has no control in this slot.
    if (label == nullptr) {
        return;
    }
    ::SetWindowTextW(label, Wide(caption).c_str());
    // The label is refitted to its new text.
    m_controls.FitLabel(label);
}

void MainWindow::ShowText(int slot, std::string_view text, std::size_t caret) {
    if (MessageEditor* editor = EditorOf(slot)) {
        editor->Show(text, caret);
    }
}

void MainWindow::ShowCounter(int slot, std::size_t count) {
    SetCaption(m_controls.Of(Role::Counter, slot), std::to_string(count));
}

void MainWindow::ShowLevel(int slot, form::Level level, int position) {
    const bool speed = level == form::Level::Speed;
    HWND slider = m_controls.Of(speed ? Role::SpeedSlider : Role::LuminanceSlider, slot);
    if (slider == nullptr) {
        return;
    }
    // The slider moves only when it is elsewhere, as not when the form echoes a position that came
    // from it.
    if (::SendMessageW(slider, TBM_GETPOS, 0, 0) != position) {
        ::SendMessageW(slider, TBM_SETPOS, TRUE, position);
    }
    SetCaption(m_controls.Of(speed ? Role::SpeedValue : Role::LuminanceValue, slot),
               std::to_string(position));
}

void MainWindow::ShowHistory(int slot, const form::HistoryList& list) {
    if (slot >= 1 && slot <= form::kShownSlots) {
        // Slots outside the shown ones are ignored.
        m_historyLists[static_cast<std::size_t>(slot - 1)]->ShowHistory(list);
    }
}

void MainWindow::ShowPort(int port) {
    // Port 3 selects item 2.
    m_portChooser->Select(port - 1);
}

void MainWindow::ShowProgress(const form::Progress& progress) {
    HWND caption = m_controls.Of(Role::ProgressCaption);
    SetCaption(caption, progress.caption);
    HWND bar = m_controls.Of(Role::ProgressBar);
    ::SendMessageW(bar, PBM_SETRANGE32, 0, progress.maximum);
    ::SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(progress.position), 0);
    // Shown at once: the download does not return to the message loop before the next one.
    ::UpdateWindow(m_window);
    ::UpdateWindow(caption);
}

void MainWindow::EnableInput(bool enabled) {
    if (!enabled) {
        // The focus is remembered before disabling, since a disabled window loses it; it is given
        // back only while the window is active, then forgotten.
        m_focusBeforeDisabled = ::GetFocus();
    }
    ::EnableWindow(m_window, enabled ? TRUE : FALSE);
    if (enabled && m_focusBeforeDisabled != nullptr && ::GetActiveWindow() == m_window) {
        ::SetFocus(m_focusBeforeDisabled);
        m_focusBeforeDisabled = nullptr;
    }
}

void MainWindow::RunIdleTimer(bool running) {
    if (running) {
        ::SetTimer(m_window, kIdleTimer, download::kIdleIntervalMs, nullptr); // starts anew
    } else {
        ::KillTimer(m_window, kIdleTimer);
    }
}

// Before Show the boxes are owned by nobody.
void MainWindow::ShowMessage(const form::Message& message) {
    // The boxes of the start come before the window, owned by nobody.
    m_boxes.Show(m_shown ? m_window : nullptr, message);
}

void MainWindow::StopWaitingForOperator() {
    m_boxes.StopWaitingForOperator();
}

// Pumps the queue while the form works without returning to the main loop.
void MainWindow::ProcessEvents() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(message.wParam)); // for the loop it belongs to
            return;
        }
        if (!TranslateForWindow(message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
}

void MainWindow::SleepStallPeriod() {
    ::Sleep(download::kStallSleepMs);
}

// Sent, not posted: WM_CLOSE is handled before this returns, so the form's CloseAsked still
// decides.
void MainWindow::CloseWindow() {
    ::SendMessageW(m_window, WM_CLOSE, 0, 0);
}

} // namespace ledsign::window_win32
