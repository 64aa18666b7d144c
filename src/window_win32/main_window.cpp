#include "main_window.h"

#include <commctrl.h>
#include <imm.h>
#include <richedit.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include "download/downloader.h"
#include "text_conversion.h"

namespace ledsign::window_win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"LedSignEditorWindow";
constexpr wchar_t kPanelClass[] = L"LedSignEditorPanel";
constexpr UINT_PTR kIdleTimer = 1;

// The colours of the Linux window: the dark blue of an active title bar of the classic
// Windows look, white captions on it, and the values on aqua.
constexpr COLORREF kWindowColour = RGB(10, 36, 106);
constexpr COLORREF kCaptionColour = RGB(255, 255, 255);
constexpr COLORREF kValueBackground = RGB(0, 255, 255);
constexpr COLORREF kValueColour = RGB(0, 0, 0);

// The faces the layout was drawn with; where one is missing the system's font mapper picks
// the nearest at the same pixel height.
constexpr wchar_t kSansFace[] = L"MS Sans Serif";
constexpr wchar_t kCjkFace[] = L"\u5B8B\u4F53"; // 宋体

// The labels by their looks.
constexpr std::initializer_list<int> kCaptionLabels = {2, 3,  5,  14, 7,  18, 38, 31,
                                                       8, 20, 39, 45, 10, 24, 40, 46};
constexpr std::initializer_list<int> kCountCaptionLabels = {19, 30, 32, 33};
constexpr int kProgressLabel = 21;

// How far a history list drops down, below its closed part.
constexpr int kDropDownHeight = 200;

// How a label looks: the counters and the sliders' values on aqua, the rest as captions.
enum class LabelLook { Caption, CountCaption, Progress, Value };

LabelLook LookOf(int label) {
    const auto in = [label](const auto& labels) {
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    };
    if (in(kCaptionLabels)) {
        return LabelLook::Caption;
    }
    if (in(kCountCaptionLabels)) {
        return LabelLook::CountCaption;
    }
    if (label == kProgressLabel) {
        return LabelLook::Progress;
    }
    return LabelLook::Value;
}

HFONT MakeFont(const wchar_t* face, int pixels, bool bold, BYTE charset) {
    return ::CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, charset,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_SWISS, face);
}

void SetFont(HWND control, HFONT font) {
    if (control != nullptr) {
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
}

std::wstring WindowText(HWND control) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The height of a line of text in the control's font.
int TextHeight(HWND control) {
    HDC dc = ::GetDC(control);
    HGDIOBJ previous =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, previous);
    ::ReleaseDC(control, dc);
    return static_cast<int>(metrics.tmHeight);
}

// An item of a drop-down list, in its closed part or in the opened list: its text on the
// window's colours, or the selection's.
void DrawListItem(const DRAWITEMSTRUCT& item) {
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    RECT area = item.rcItem;
    ::FillRect(item.hDC, &area, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    if (item.itemID != static_cast<UINT>(-1)) {
        const auto length = ::SendMessageW(item.hwndItem, CB_GETLBTEXTLEN, item.itemID, 0);
        std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(0, length)) + 1, L'\0');
        ::SendMessageW(item.hwndItem, CB_GETLBTEXT, item.itemID,
                       reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(std::max<LRESULT>(0, length)));
        HGDIOBJ previous = ::SelectObject(
            item.hDC, reinterpret_cast<HFONT>(::SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
        ::SetBkMode(item.hDC, TRANSPARENT);
        ::SetTextColor(item.hDC, ::GetSysColor(disabled   ? COLOR_GRAYTEXT
                                               : selected ? COLOR_HIGHLIGHTTEXT
                                                          : COLOR_WINDOWTEXT));
        area.left += 2;
        ::DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &area,
                    DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        ::SelectObject(item.hDC, previous);
    }
    if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
        ::DrawFocusRect(item.hDC, &item.rcItem);
    }
}

// The panel under the progress bar: the button face with a raised edge.
LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(window, &paint);
        RECT area;
        ::GetClientRect(window, &area);
        ::FillRect(dc, &area, ::GetSysColorBrush(COLOR_BTNFACE));
        ::DrawEdge(dc, &area, BDR_RAISEDINNER, BF_RECT);
        ::EndPaint(window, &paint);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void RegisterClasses(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = ::DefWindowProcW; // replaced as the window is made
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassExW(&windowClass);

    WNDCLASSEXW panelClass{};
    panelClass.cbSize = sizeof(panelClass);
    panelClass.lpfnWndProc = PanelProc;
    panelClass.hInstance = instance;
    panelClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    panelClass.lpszClassName = kPanelClass;
    ::RegisterClassExW(&panelClass);
}

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

} // namespace

// ---- Making the window -----------------------------------------------------------------------

MainWindow::MainWindow(HINSTANCE instance, const std::filesystem::path& folder)
    : m_form(*this, folder, std::filesystem::path()) {
    RegisterClasses(instance);
    m_windowBrush = ::CreateSolidBrush(kWindowColour);
    m_valueBrush = ::CreateSolidBrush(kValueBackground);
    m_dpi = ::GetDpiForSystem();

    const std::wstring title = Wide(form::kApplicationTitle);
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

    CreateControls(instance);
    CreateFonts();
    ApplyFonts();
    PlaceControls();

    // The window's size: the client area and the border around it, inside the frame.
    RECT frame{0, 0, Scaled(kClientWidth + 2 * kBorderWidth),
               Scaled(kClientHeight + 2 * kBorderWidth)};
    ::AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, kWindowExStyle, m_dpi);
    ::SetWindowPos(m_window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void MainWindow::Start() {
    m_form.FormCreate();
}

MainWindow::~MainWindow() {
    ::ShowWindow(m_window, SW_HIDE);
    m_shown = false;
    m_form.FormDestroy();
    ::KillTimer(m_window, kIdleTimer);
    ::SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    ::DestroyWindow(m_window);
    DeleteFonts();
    ::DeleteObject(m_windowBrush);
    ::DeleteObject(m_valueBrush);
}

void MainWindow::CreateControls(HINSTANCE instance) {
    const auto make = [&](const Place& place, const wchar_t* className, DWORD style,
                          DWORD exStyle = 0, HWND parent = nullptr) {
        if (place.shown) {
            style |= WS_VISIBLE;
        }
        HWND control = ::CreateWindowExW(
            exStyle, className, L"", WS_CHILD | style, 0, 0, 0, 0,
            parent != nullptr ? parent : m_window,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(place.kind, place.number))),
            instance, nullptr);
        if (control == nullptr) {
            throw std::runtime_error("A control of the editor's window cannot be made.");
        }
        return control;
    };
    // Made in the table's order, which is the keyboard order.
    for (const Place& place : kPlaces) {
        const auto number = static_cast<std::size_t>(place.number);
        switch (place.kind) {
        case Kind::Editor: {
            HWND editor =
                make(place, MSFTEDIT_CLASS,
                     WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_DISABLENOSCROLL,
                     WS_EX_CLIENTEDGE);
            ::SendMessageW(editor, EM_SETEVENTMASK, 0, ENM_CHANGE);
            ::SendMessageW(editor, EM_SETTEXTMODE, TM_PLAINTEXT | TM_SINGLELEVELUNDO, 0);
            ::SetWindowSubclass(editor, EditorProc, number, reinterpret_cast<DWORD_PTR>(this));
            m_editors[number] = editor;
            break;
        }
        case Kind::List: {
            // Drawn here, so its closed part has the table's height whatever the font (the
            // system would make it at least as high as the font asks).
            HWND list = make(place, WC_COMBOBOXW,
                             WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_NOINTEGRALHEIGHT |
                                 CBS_OWNERDRAWFIXED | CBS_HASSTRINGS);
            ::SetWindowSubclass(list, GuardProc, 0, reinterpret_cast<DWORD_PTR>(this));
            m_lists[number] = list;
            break;
        }
        case Kind::Slider: {
            HWND slider =
                make(place, TRACKBAR_CLASSW,
                     WS_TABSTOP | TBS_HORZ | TBS_BOTTOM | TBS_AUTOTICKS | TBS_FIXEDLENGTH);
            ::SendMessageW(slider, TBM_SETRANGE, FALSE, MAKELPARAM(1, 9));
            ::SendMessageW(slider, TBM_SETPAGESIZE, 0, 1);
            ::SendMessageW(slider, TBM_SETLINESIZE, 0, 1);
            ::SendMessageW(slider, TBM_SETTICFREQ, 1, 0);
            ::SendMessageW(slider, TBM_SETPOS, TRUE, 1);
            ::SetWindowSubclass(slider, GuardProc, 0, reinterpret_cast<DWORD_PTR>(this));
            m_sliders[number] = slider;
            m_sliderPositions[number] = 1;
            break;
        }
        case Kind::Label: {
            HWND label = make(place, WC_STATICW, SS_LEFTNOWORDWRAP | SS_NOPREFIX);
            m_labels[number] = label;
            break;
        }
        case Kind::Button:
            m_button = make(place, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON);
            ::SetWindowTextW(m_button, L"Download");
            ::SetWindowSubclass(m_button, GuardProc, 0, reinterpret_cast<DWORD_PTR>(this));
            break;
        case Kind::Panel:
            // In the keyboard order, but it takes no focus: Tab passes over it.
            m_panel = make(place, kPanelClass, WS_CLIPCHILDREN, WS_EX_CONTROLPARENT);
            break;
        case Kind::ProgressBar:
            m_progressBar = make(place, PROGRESS_CLASSW, PBS_SMOOTH, 0, m_panel);
            ::SendMessageW(m_progressBar, PBM_SETRANGE32, 0, 100);
            break;
        }
    }
    // The captions at creation (the counters read 0 and the value labels 1 until the form
    // writes them).
    const auto caption = [this](int label, const wchar_t* text) {
        ::SetWindowTextW(m_labels[static_cast<std::size_t>(label)], text);
    };
    for (int label : {2, 7, 8, 10}) {
        caption(label, L"History");
    }
    caption(3, L"Message(1)");
    caption(18, L"Message(2)");
    caption(20, L"Message(3)");
    caption(24, L"Message(4)");
    for (int label : kCountCaptionLabels) {
        caption(label, L"No. Of Char=");
    }
    for (int label : {5, 38, 39, 40}) {
        caption(label, L"Speed=");
    }
    for (int label : {14, 31, 45, 46}) {
        caption(label, L"LUM=");
    }
    for (int label : form::kCounterLabels) {
        caption(label, L"0");
    }
    for (int label : form::kValueLabels) {
        caption(label, L"1");
    }
    caption(kProgressLabel, Wide(form::kProgressAtRest).c_str());

    for (const wchar_t* port : {L"com1", L"com2", L"com3", L"com4"}) {
        ::SendMessageW(m_lists[form::kPortChooser], CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(port));
    }
    m_portTooltips.Attach(m_window, m_lists[form::kPortChooser],
                          [this](int port) { return Wide(m_form.PortDescription(port)); });
}

void MainWindow::CreateFonts() {
    m_fonts.window = MakeFont(kSansFace, Scaled(11), false, DEFAULT_CHARSET);
    m_fonts.caption = MakeFont(kCjkFace, Scaled(14), true, ANSI_CHARSET);
    m_fonts.countCaption = MakeFont(kCjkFace, Scaled(12), true, ANSI_CHARSET);
    m_fonts.value = MakeFont(kSansFace, Scaled(13), false, DEFAULT_CHARSET);
    m_fonts.text = MakeFont(kCjkFace, Scaled(12), false, GB2312_CHARSET);
    m_fonts.list = MakeFont(kCjkFace, Scaled(12), false, ANSI_CHARSET);
    m_fonts.progress = MakeFont(kSansFace, Scaled(16), true, DEFAULT_CHARSET);
    m_fonts.button = MakeFont(kSansFace, Scaled(13), true, DEFAULT_CHARSET);
}

void MainWindow::DeleteFonts() {
    for (HFONT font : {m_fonts.window, m_fonts.caption, m_fonts.countCaption, m_fonts.value,
                       m_fonts.text, m_fonts.list, m_fonts.progress, m_fonts.button}) {
        if (font != nullptr) {
            ::DeleteObject(font);
        }
    }
    m_fonts = {};
}

void MainWindow::ApplyFonts() {
    ::SendMessageW(m_window, WM_SETFONT, reinterpret_cast<WPARAM>(m_fonts.window), FALSE);
    for (int label = 1; label <= form::kLastLabel; ++label) {
        HFONT font = m_fonts.value;
        switch (LookOf(label)) {
        case LabelLook::Caption:
            font = m_fonts.caption;
            break;
        case LabelLook::CountCaption:
            font = m_fonts.countCaption;
            break;
        case LabelLook::Progress:
            font = m_fonts.progress;
            break;
        case LabelLook::Value:
            break;
        }
        SetFont(m_labels[static_cast<std::size_t>(label)], font);
    }
    for (int editor = 1; editor <= form::kSlotCount; ++editor) {
        SetFont(m_editors[editor], m_fonts.text);
    }
    for (int list = 1; list <= form::kPortChooser; ++list) {
        SetFont(m_lists[list], list <= 4 ? m_fonts.list : m_fonts.window); // 5 to 9: the window's
    }
    for (int slider = 1; slider <= form::kSliderCount; ++slider) {
        SetFont(m_sliders[slider], m_fonts.window);
    }
    SetFont(m_button, m_fonts.button);
    SetFont(m_panel, m_fonts.window);
    SetFont(m_progressBar, m_fonts.window);
    m_portTooltips.SetFont(m_fonts.window);
}

void MainWindow::PlaceControls() {
    for (const Place& place : kPlaces) {
        HWND control = Control(place.kind, place.number);
        const int width = Scaled(place.width);
        const int height = Scaled(place.height);
        if (place.kind == Kind::List) {
            // A combo box's window height includes its dropped list; its closed part is set
            // through the height of its selection field, until it has the table's height.
            ::SetWindowPos(control, nullptr, Scaled(place.x), Scaled(place.y), width,
                           height + Scaled(kDropDownHeight), SWP_NOZORDER | SWP_NOACTIVATE);
            // (What the control reports of that height and what it takes need not agree, so
            // the height asked for is corrected by what comes of it.)
            auto field = static_cast<int>(
                ::SendMessageW(control, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
            for (int attempt = 0; attempt < 4; ++attempt) {
                RECT closed;
                ::GetWindowRect(control, &closed);
                const int difference = height - (closed.bottom - closed.top);
                if (difference == 0) {
                    break;
                }
                field = std::max(1, field + difference);
                ::SendMessageW(control, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
            }
            // The items of the opened list: 12 pixels (13 in the window font), or the font's
            // own height where a stand-in face is taller.
            const int itemHeight = Scaled(place.number <= 4 ? 12 : 13);
            ::SendMessageW(control, CB_SETITEMHEIGHT, 0, std::max(itemHeight, TextHeight(control)));
            continue;
        }
        ::SetWindowPos(control, nullptr, Scaled(place.x), Scaled(place.y), width, height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        if (place.kind == Kind::Slider) {
            // The thumb fills the bar's height above the ticks.
            ::SendMessageW(control, TBM_SETTHUMBLENGTH,
                           static_cast<WPARAM>(std::max(4, height - 5)), 0);
        }
    }
    for (int label = 1; label <= form::kLastLabel; ++label) {
        FitLabel(label);
    }
}

HWND MainWindow::Control(Kind kind, int number) const {
    const auto index = static_cast<std::size_t>(number);
    switch (kind) {
    case Kind::Label:
        return m_labels.at(index);
    case Kind::List:
        return m_lists.at(index);
    case Kind::Editor:
        return m_editors.at(index);
    case Kind::Slider:
        return m_sliders.at(index);
    case Kind::Button:
        return m_button;
    case Kind::Panel:
        return m_panel;
    case Kind::ProgressBar:
        return m_progressBar;
    }
    return nullptr;
}

// A label sizes itself to its text, never below the size it was laid out with.
void MainWindow::FitLabel(int label) {
    HWND control = m_labels[static_cast<std::size_t>(label)];
    if (control == nullptr) {
        return;
    }
    const auto place = std::find_if(kPlaces.begin(), kPlaces.end(), [label](const Place& p) {
        return p.kind == Kind::Label && p.number == label;
    });
    int width = Scaled(place->width);
    int height = Scaled(place->height);
    const std::wstring text = WindowText(control);
    HDC dc = ::GetDC(control);
    HGDIOBJ previous =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE extent{};
    if (::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent)) {
        width = std::max(width, static_cast<int>(extent.cx));
        height = std::max(height, static_cast<int>(extent.cy));
    }
    ::SelectObject(dc, previous);
    ::ReleaseDC(control, dc);
    ::SetWindowPos(control, nullptr, 0, 0, width, height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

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
    m_shown = true;
    ::ShowWindow(m_window, SW_SHOWNORMAL);
    ::UpdateWindow(m_window);
}

bool MainWindow::TranslateForWindow(MSG& message) {
    return ::IsDialogMessageW(m_window, &message) != FALSE;
}

// ---- The border ----------------------------------------------------------------------------

// The margin between the frame and the client area, in the window colour.
void MainWindow::PaintBorder() {
    RECT window;
    ::GetWindowRect(m_window, &window);
    RECT client;
    ::GetClientRect(m_window, &client);
    ::MapWindowPoints(m_window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    ::OffsetRect(&client, -window.left, -window.top);
    RECT outer = client;
    ::InflateRect(&outer, Scaled(kBorderWidth), Scaled(kBorderWidth));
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
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    // Nothing may leave a handler through the system's code: an error ends that handler only
    // and is shown in the error box, and the program goes on.
    try {
        return self->Handle(message, wParam, lParam);
    } catch (...) {
        try {
            self->ShowMessage(form::CaughtErrorMessage());
        } catch (...) {
        }
    }
    return 0;
}

LRESULT MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCALCSIZE: {
        const LRESULT result = ::DefWindowProcW(m_window, message, wParam, lParam);
        auto* client = reinterpret_cast<RECT*>(lParam); // the first rectangle either way
        ::InflateRect(client, -Scaled(kBorderWidth), -Scaled(kBorderWidth));
        return result;
    }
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
        return 1;
    }
    case WM_CTLCOLORSTATIC: {
        auto dc = reinterpret_cast<HDC>(wParam);
        const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        const int label = id - ControlId(Kind::Label, 0);
        if (label > 0 && label <= form::kLastLabel && LookOf(label) == LabelLook::Value) {
            ::SetTextColor(dc, kValueColour);
            ::SetBkColor(dc, kValueBackground);
            return reinterpret_cast<LRESULT>(m_valueBrush);
        }
        // The captions, and the sliders' background.
        ::SetTextColor(dc, kCaptionColour);
        ::SetBkColor(dc, kWindowColour);
        return reinterpret_cast<LRESULT>(m_windowBrush);
    }
    case WM_COMMAND:
        HandleCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_MEASUREITEM: {
        // Asked while a list is made; PlaceControls sets the real heights.
        auto& measure = *reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        measure.itemHeight = static_cast<UINT>(Scaled(13));
        return TRUE;
    }
    case WM_DRAWITEM: {
        const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (item.CtlType != ODT_COMBOBOX) {
            return FALSE;
        }
        DrawListItem(item);
        return TRUE;
    }
    case WM_HSCROLL:
        HandleSlider(reinterpret_cast<HWND>(lParam));
        return 0;
    case WM_NOTIFY:
        m_portTooltips.Notify(*reinterpret_cast<const NMHDR*>(lParam));
        return 0;
    case kListClosedMessage:
        ListChosen(static_cast<int>(wParam));
        return 0;
    case WM_TIMER:
        if (wParam == kIdleTimer) {
            m_form.Timer1Timer();
        }
        return 0;
    case WM_CLOSE:
        // The form decides; while a download runs the window closes once it has ended.
        if (!m_closed && m_form.FormClose()) {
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
        if (wParam != 0) {
            EndOfSession();
        } else {
            m_form.CloseUnattended();
        }
        return 0;
    case WM_DPICHANGED: {
        m_dpi = HIWORD(wParam);
        DeleteFonts();
        CreateFonts();
        ApplyFonts();
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(m_window, nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        PlaceControls();
        ::InvalidateRect(m_window, nullptr, TRUE);
        return 0;
    }
    default:
        return ::DefWindowProcW(m_window, message, wParam, lParam);
    }
}

// The session ends or the console closes: the system ends the process soon after this returns,
// so the boxes answer themselves, the window closes as far as it can, and the history is saved
// now rather than as the program ends.
void MainWindow::EndOfSession() {
    m_form.CloseUnattended();
    m_form.FormDestroy();
    if (m_savedSignal != nullptr) {
        ::SetEvent(m_savedSignal);
    }
}

void MainWindow::HandleCommand(int id, int code) {
    const int editor = id - ControlId(Kind::Editor, 0);
    if (editor >= 1 && editor <= form::kSlotCount) {
        if (code == EN_CHANGE && !m_writingEditor[static_cast<std::size_t>(editor)]) {
            m_form.RichEdit1Change(editor);
        } else if (code == EN_SETFOCUS) {
            if (editor == 1) {
                // Single-byte alphanumeric input where an input method offers more.
                if (HIMC context = ::ImmGetContext(m_editors[1])) {
                    ::ImmSetOpenStatus(context, FALSE);
                    ::ImmReleaseContext(m_editors[1], context);
                }
            }
            m_form.RichEdit1Enter(editor);
        }
        return;
    }
    const int list = id - ControlId(Kind::List, 0);
    if (list >= 1 && list <= form::kPortChooser) {
        DropDown& dropDown = m_dropDowns[static_cast<std::size_t>(list)];
        switch (code) {
        case CBN_DROPDOWN:
            dropDown = {true, false, ItemIndex(list)};
            if (list == form::kPortChooser) {
                m_portTooltips.ListOpened();
            }
            break;
        case CBN_SELENDOK:
            if (dropDown.open) {
                dropDown.chosen = true;
            }
            break;
        case CBN_SELCHANGE:
            // The arrow keys on a closed list choose at once; in an open list, an item is
            // chosen only by a click on it or Enter.
            if (!dropDown.open) {
                (m_form.*form::TForm1::kComboBoxChange[static_cast<std::size_t>(list - 1)])();
            }
            break;
        case CBN_CLOSEUP:
            ::PostMessageW(m_window, kListClosedMessage, static_cast<WPARAM>(list), 0);
            break;
        default:
            break;
        }
        return;
    }
    if (id == ControlId(Kind::Button, 1) && code == BN_CLICKED) {
        m_form.Button1Click();
    }
    // IDOK and IDCANCEL (Enter and Escape) do nothing: the window closes only by its close
    // button.
}

// Every choice of an item of an open list is the operator's, also of the item already shown,
// as a click on it or Enter; a list closed without a choice keeps what it showed.
void MainWindow::ListChosen(int list) {
    if (list < 1 || list > form::kPortChooser) {
        return;
    }
    DropDown& dropDown = m_dropDowns[static_cast<std::size_t>(list)];
    const bool chosen = dropDown.chosen;
    const int shownBefore = dropDown.shownBefore;
    dropDown = {};
    if (chosen) {
        (m_form.*form::TForm1::kComboBoxChange[static_cast<std::size_t>(list - 1)])();
    } else if (ItemIndex(list) != shownBefore) {
        SetItemIndex(list, shownBefore);
    }
}

void MainWindow::HandleSlider(HWND control) {
    const int slider = ::GetDlgCtrlID(control) - ControlId(Kind::Slider, 0);
    if (slider < 1 || slider > form::kSliderCount) {
        return;
    }
    const int position = SliderPosition(slider);
    if (position == m_sliderPositions[static_cast<std::size_t>(slider)]) {
        return;
    }
    m_sliderPositions[static_cast<std::size_t>(slider)] = position;
    (m_form.*form::TForm1::kTrackBarChange[static_cast<std::size_t>(slider - 1)])();
}

// ---- The controls' own keys and the mouse ---------------------------------------------------

LRESULT CALLBACK MainWindow::EditorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR editor, DWORD_PTR self) {
    try {
        return reinterpret_cast<MainWindow*>(self)->EditorKey(static_cast<int>(editor), window,
                                                              message, wParam, lParam);
    } catch (...) {
        reinterpret_cast<MainWindow*>(self)->ShowMessage(form::CaughtErrorMessage());
    }
    return 0;
}

LRESULT MainWindow::EditorKey(int editor, HWND control, UINT message, WPARAM wParam,
                              LPARAM lParam) {
    switch (message) {
    case WM_GETDLGCODE:
        // Tab moves on to the next control and Enter adds no line: a message is one line.
        // The caret stays where it was when the focus comes back.
        return (::DefSubclassProc(control, message, wParam, lParam) | DLGC_WANTCHARS |
                DLGC_WANTARROWS) &
               ~(DLGC_WANTTAB | DLGC_WANTALLKEYS | DLGC_WANTMESSAGE | DLGC_HASSETSEL);
    case WM_CHAR: {
        const auto code = static_cast<unsigned>(wParam);
        if (code == L'\r' || code == L'\n' || code == L'\t') {
            return 0;
        }
        if (code < 0x20 || code == 0x7F) {
            break; // Backspace and the control keys edit as usual
        }
        if (code > 0xFF) {
            return 0; // no single-byte character at all
        }
        char key = static_cast<char>(code);
        m_form.RichEdit1KeyPress(editor, key);
        if (key == 0) {
            return 0;
        }
        return ::DefSubclassProc(control, message, static_cast<unsigned char>(key), lParam);
    }
    case WM_KEYDOWN: {
        const bool control_ = (::GetKeyState(VK_CONTROL) & 0x8000) != 0;
        const bool shift = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
        const bool alt = (::GetKeyState(VK_MENU) & 0x8000) != 0;
        // The editor pastes by itself on these keys; they go through the paste's filter.
        if (!alt && ((control_ && wParam == 'V') || (shift && wParam == VK_INSERT))) {
            PasteInto(editor, control);
            return 0;
        }
        break;
    }
    case WM_PASTE:
        PasteInto(editor, control);
        return 0;
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(control, EditorProc, static_cast<UINT_PTR>(editor));
        break;
    default:
        break;
    }
    return ::DefSubclassProc(control, message, wParam, lParam);
}

// Text from the clipboard goes in as the form lets it: cleaned, then cut to the room left
// (a selection that it replaces counts as room), so what the editor holds is never pushed out.
void MainWindow::PasteInto(int editor, HWND control) {
    std::wstring pasted;
    if (::OpenClipboard(m_window)) {
        if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* text = static_cast<const wchar_t*>(::GlobalLock(data))) {
                pasted = text;
                ::GlobalUnlock(data);
            }
        }
        ::CloseClipboard();
    }
    if (pasted.empty()) {
        return;
    }
    CHARRANGE selection{};
    ::SendMessageW(control, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&selection));
    const auto limit = static_cast<std::size_t>(::SendMessageW(control, EM_GETLIMITTEXT, 0, 0));
    const std::size_t kept =
        EditorText(editor).size() -
        static_cast<std::size_t>(std::max(0L, selection.cpMax - selection.cpMin));
    const std::size_t room = kept >= limit ? 0 : limit - kept;
    const std::string accepted = m_form.RichEdit1Paste(editor, SignBytes(pasted), room);
    if (accepted.empty() && selection.cpMax == selection.cpMin) {
        return;
    }
    ::SendMessageW(control, EM_REPLACESEL, TRUE,
                   reinterpret_cast<LPARAM>(FromSignBytes(accepted).c_str()));
}

// The lists, the sliders and the button: their cursors, and the wheel kept from changing a
// choice. A closed drop-down list takes no wheel at all (it would step through its items and
// report each step as the operator's choice); a slider takes it only while it has the focus.
LRESULT CALLBACK MainWindow::GuardProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR) {
    wchar_t className[32] = {};
    switch (message) {
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        ::GetClassNameW(window, className, 32);
        if (std::wstring_view(className) == WC_COMBOBOXW) {
            if (::SendMessageW(window, CB_GETDROPPEDSTATE, 0, 0) == FALSE) {
                return 0;
            }
        } else if (std::wstring_view(className) == TRACKBAR_CLASSW && ::GetFocus() != window) {
            return 0;
        }
        break;
    case WM_SETCURSOR:
        if (LOWORD(lParam) == HTCLIENT) {
            ::GetClassNameW(window, className, 32);
            ::SetCursor(::LoadCursorW(
                nullptr, std::wstring_view(className) == TRACKBAR_CLASSW ? IDC_SIZEWE : IDC_HAND));
            return TRUE;
        }
        break;
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(window, GuardProc, id);
        break;
    default:
        break;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

// ---- form::FormView -------------------------------------------------------------------------

std::string MainWindow::EditorText(int editor) const {
    return SignBytes(WindowText(m_editors.at(static_cast<std::size_t>(editor))));
}

void MainWindow::SetEditorText(int editor, std::string_view text) {
    if (EditorText(editor) == text) {
        return;
    }
    const auto index = static_cast<std::size_t>(editor);
    m_writingEditor[index] = true;
    ::SetWindowTextW(m_editors[index], FromSignBytes(text).c_str());
    m_writingEditor[index] = false;
    m_form.RichEdit1Change(editor);
}

std::size_t MainWindow::EditorCaret(int editor) const {
    CHARRANGE selection{};
    ::SendMessageW(m_editors.at(static_cast<std::size_t>(editor)), EM_EXGETSEL, 0,
                   reinterpret_cast<LPARAM>(&selection));
    return static_cast<std::size_t>(std::max(0L, selection.cpMin));
}

void MainWindow::SetEditorCaret(int editor, std::size_t index) {
    const auto position = static_cast<LONG>(std::min(index, EditorText(editor).size()));
    CHARRANGE selection{};
    HWND control = m_editors.at(static_cast<std::size_t>(editor));
    ::SendMessageW(control, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&selection));
    if (selection.cpMin == position && selection.cpMax == position) {
        return;
    }
    selection = {position, position};
    ::SendMessageW(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&selection));
}

void MainWindow::SetEditorMaxLength(int editor, std::size_t length) {
    ::SendMessageW(m_editors.at(static_cast<std::size_t>(editor)), EM_EXLIMITTEXT, 0,
                   static_cast<LPARAM>(length));
}

int MainWindow::SliderPosition(int slider) const {
    return static_cast<int>(
        ::SendMessageW(m_sliders.at(static_cast<std::size_t>(slider)), TBM_GETPOS, 0, 0));
}

void MainWindow::SetSliderPosition(int slider, int position) {
    position = std::clamp(position, 1, 9);
    if (SliderPosition(slider) == position) {
        return;
    }
    ::SendMessageW(m_sliders.at(static_cast<std::size_t>(slider)), TBM_SETPOS, TRUE, position);
    m_sliderPositions[static_cast<std::size_t>(slider)] = position;
    (m_form.*form::TForm1::kTrackBarChange[static_cast<std::size_t>(slider - 1)])();
}

void MainWindow::SetLabelCaption(int label, std::string_view caption) {
    HWND control = m_labels.at(static_cast<std::size_t>(label));
    ::SetWindowTextW(control, Wide(caption).c_str());
    FitLabel(label);
}

int MainWindow::ItemIndex(int list) const {
    return static_cast<int>(
        ::SendMessageW(m_lists.at(static_cast<std::size_t>(list)), CB_GETCURSEL, 0, 0));
}

void MainWindow::SetItemIndex(int list, int index) {
    ::SendMessageW(m_lists.at(static_cast<std::size_t>(list)), CB_SETCURSEL,
                   static_cast<WPARAM>(index), 0);
}

void MainWindow::HistoryItemAboutToBeInserted(int) {}

void MainWindow::HistoryItemInserted(int list) {
    const std::wstring item = Wide(form::ShownHistoryItem(m_form.HistoryItems(list).front()));
    ::SendMessageW(m_lists.at(static_cast<std::size_t>(list)), CB_INSERTSTRING, 0,
                   reinterpret_cast<LPARAM>(item.c_str()));
}

void MainWindow::HistoryListsAboutToBeReset() {}

void MainWindow::HistoryListsReset() {
    for (int list = 1; list <= form::kSlotCount; ++list) {
        HWND control = m_lists[static_cast<std::size_t>(list)];
        const std::vector<std::string>& items = m_form.HistoryItems(list);
        ::SendMessageW(control, WM_SETREDRAW, FALSE, 0);
        ::SendMessageW(control, CB_RESETCONTENT, 0, 0);
        // Lists are never trimmed: room for all of them at once keeps a long one quick.
        ::SendMessageW(control, CB_INITSTORAGE, items.size(), items.size() * 64);
        for (const std::string& item : items) {
            ::SendMessageW(control, CB_ADDSTRING, 0,
                           reinterpret_cast<LPARAM>(Wide(form::ShownHistoryItem(item)).c_str()));
        }
        ::SendMessageW(control, WM_SETREDRAW, TRUE, 0);
        ::InvalidateRect(control, nullptr, TRUE);
    }
}

void MainWindow::SetProgressCaption(std::string_view caption) {
    SetLabelCaption(kProgressLabel, caption);
    // Shown at once: the download does not return to the message loop before the next one.
    ::UpdateWindow(m_window);
    ::UpdateWindow(m_labels[kProgressLabel]);
}

void MainWindow::SetProgressMaximum(int maximum) {
    ::SendMessageW(m_progressBar, PBM_SETRANGE32, 0, maximum);
}

void MainWindow::SetProgressPosition(int position) {
    ::SendMessageW(m_progressBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void MainWindow::SetWindowEnabled(bool enabled) {
    if (!enabled) {
        m_focusBeforeDisabled = ::GetFocus();
    }
    ::EnableWindow(m_window, enabled ? TRUE : FALSE);
    if (enabled && m_focusBeforeDisabled != nullptr && ::GetActiveWindow() == m_window) {
        ::SetFocus(m_focusBeforeDisabled);
        m_focusBeforeDisabled = nullptr;
    }
}

void MainWindow::SetIdleTimerEnabled(bool enabled) {
    if (enabled) {
        ::SetTimer(m_window, kIdleTimer, download::kIdleIntervalMs, nullptr); // starts anew
    } else {
        ::KillTimer(m_window, kIdleTimer);
    }
}

void MainWindow::ShowMessage(const form::Message& message) {
    // The boxes of the start come before the window, owned by nobody.
    m_boxes.Show(m_shown ? m_window : nullptr, message);
}

void MainWindow::StopWaitingForOperator() {
    m_boxes.StopWaitingForOperator();
}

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

void MainWindow::CloseWindow() {
    ::SendMessageW(m_window, WM_CLOSE, 0, 0);
}

} // namespace ledsign::window_win32