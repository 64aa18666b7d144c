#include "window_controls.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "control_hooks.h"
#include "control_ids.h"
#include "signtext/frames.h"
#include "text_conversion.h"

namespace ledsign::window_win32 {

namespace {

using form::Kind;
using form::Role;

constexpr wchar_t kPanelClass[] = L"LedSignEditorPanel";

// How far a history list drops down, below its closed part.
constexpr int kDropDownHeight = 200;

// The faces the layout was drawn with; where one is missing the system's font mapper picks
// the nearest at the same pixel height.
constexpr wchar_t kSansFace[] = L"MS Sans Serif";
constexpr wchar_t kCjkFace[] = L"\u5B8B\u4F53"; // 宋体

// The character set each font asks the font mapper for.
BYTE CharsetOf(form::Font font) {
    switch (font) {
    case form::Font::Caption:
    case form::Font::CountCaption:
    case form::Font::List:
        return ANSI_CHARSET;
    case form::Font::Text:
        return GB2312_CHARSET;
    default:
        return DEFAULT_CHARSET;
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

void RegisterPanelClass(HINSTANCE instance) {
    WNDCLASSEXW panelClass{};
    panelClass.cbSize = sizeof(panelClass);
    panelClass.lpfnWndProc = PanelProc;
    panelClass.hInstance = instance;
    panelClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    panelClass.lpszClassName = kPanelClass;
    ::RegisterClassExW(&panelClass);
}

constexpr Kind kSlider = Kind::Slider;
constexpr Kind kButton = Kind::Button;

// The sliders and the button: their cursors, and a slider takes the wheel only while it has
// the focus (a wheel turned as the pointer passes by must not move a value).
LRESULT GuardProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, void* kind) {
    const bool slider = *static_cast<const Kind*>(kind) == Kind::Slider;
    switch (message) {
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        if (slider && ::GetFocus() != window) {
            return 0;
        }
        break;
    case WM_SETCURSOR:
        if (LOWORD(lParam) == HTCLIENT) {
            ::SetCursor(::LoadCursorW(nullptr, slider ? IDC_SIZEWE : IDC_HAND));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return CallControl(window, message, wParam, lParam);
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

} // namespace

WindowControls::~WindowControls() {
    DeleteFonts();
}

void WindowControls::Create(HWND window, HINSTANCE instance) {
    m_window = window;
    RegisterPanelClass(instance);
    HWND panel = nullptr;
    const auto make = [&](const form::Control& control, const wchar_t* className, DWORD style,
                          DWORD exStyle = 0, HWND parent = nullptr) {
        HWND handle = ::CreateWindowExW(
            exStyle, className, Wide(form::CaptionOf(control.role, control.slot)).c_str(),
            WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent != nullptr ? parent : window,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(control.role, control.slot))),
            instance, nullptr);
        if (handle == nullptr) {
            throw std::runtime_error("A control of the editor's window cannot be made.");
        }
        return handle;
    };
    // Made in the table's order, which is the keyboard order.
    for (std::size_t index = 0; index < form::kControls.size(); ++index) {
        const form::Control& control = form::kControls[index];
        HWND& handle = m_handles[index];
        switch (form::KindOf(control.role)) {
        case Kind::Editor:
            handle =
                make(control, MSFTEDIT_CLASS,
                     WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_DISABLENOSCROLL,
                     WS_EX_CLIENTEDGE);
            ::SendMessageW(handle, EM_SETEVENTMASK, 0, ENM_CHANGE);
            ::SendMessageW(handle, EM_SETTEXTMODE, TM_PLAINTEXT | TM_SINGLELEVELUNDO, 0);
            break;
        case Kind::List:
            // Drawn here, so its closed part has the table's height whatever the font (the
            // system would make it at least as high as the font asks).
            handle = make(control, WC_COMBOBOXW,
                          WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_NOINTEGRALHEIGHT |
                              CBS_OWNERDRAWFIXED | CBS_HASSTRINGS);
            if (control.role == Role::PortChooser) {
                for (const std::string_view port : form::kPortNames) {
                    ::SendMessageW(handle, CB_ADDSTRING, 0,
                                   reinterpret_cast<LPARAM>(Wide(port).c_str()));
                }
            }
            break;
        case Kind::Slider:
            handle = make(control, TRACKBAR_CLASSW,
                          WS_TABSTOP | TBS_HORZ | TBS_BOTTOM | TBS_AUTOTICKS | TBS_FIXEDLENGTH);
            ::SendMessageW(handle, TBM_SETRANGE, FALSE,
                           MAKELPARAM(signtext::kMinLevel, signtext::kMaxLevel));
            ::SendMessageW(handle, TBM_SETPAGESIZE, 0, 1);
            ::SendMessageW(handle, TBM_SETLINESIZE, 0, 1);
            ::SendMessageW(handle, TBM_SETTICFREQ, 1, 0);
            ::SendMessageW(handle, TBM_SETPOS, TRUE, signtext::kMinLevel);
            HookControl(handle, GuardProc, const_cast<Kind*>(&kSlider));
            break;
        case Kind::Label:
            handle = make(control, WC_STATICW, SS_LEFTNOWORDWRAP | SS_NOPREFIX);
            break;
        case Kind::Button:
            handle = make(control, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON);
            HookControl(handle, GuardProc, const_cast<Kind*>(&kButton));
            break;
        case Kind::Panel:
            // In the keyboard order, but it takes no focus: Tab passes over it.
            handle = panel = make(control, kPanelClass, WS_CLIPCHILDREN, WS_EX_CONTROLPARENT);
            break;
        case Kind::ProgressBar:
            handle = make(control, PROGRESS_CLASSW, PBS_SMOOTH, 0, panel);
            ::SendMessageW(handle, PBM_SETRANGE32, 0, 100);
            break;
        }
    }
}

HWND WindowControls::Of(Role role, int slot) const {
    for (std::size_t index = 0; index < form::kControls.size(); ++index) {
        if (form::kControls[index].role == role && form::kControls[index].slot == slot) {
            return m_handles[index];
        }
    }
    return nullptr;
}

const form::Control* WindowControls::ControlOf(HWND control) const {
    const auto found = std::find(m_handles.begin(), m_handles.end(), control);
    return found == m_handles.end() || control == nullptr
               ? nullptr
               : &form::kControls[static_cast<std::size_t>(found - m_handles.begin())];
}

void WindowControls::MakeFonts() {
    for (std::size_t font = 0; font < m_fonts.size(); ++font) {
        const form::FontSpec spec = form::SpecOf(static_cast<form::Font>(font));
        m_fonts[font] = ::CreateFontW(
            -Scaled(spec.pixels), 0, 0, 0, spec.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
            CharsetOf(static_cast<form::Font>(font)), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
            DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
            spec.face == form::Face::Cjk ? kCjkFace : kSansFace);
    }
}

void WindowControls::DeleteFonts() {
    for (HFONT& font : m_fonts) {
        if (font != nullptr) {
            ::DeleteObject(font);
            font = nullptr;
        }
    }
}

void WindowControls::Layout(UINT dpi) {
    m_dpi = dpi;
    // The new fonts go in before the old ones go.
    std::array<HFONT, 8> previous = m_fonts;
    m_fonts = {};
    MakeFonts();
    ::SendMessageW(m_window, WM_SETFONT, reinterpret_cast<WPARAM>(WindowFont()), FALSE);
    for (std::size_t index = 0; index < form::kControls.size(); ++index) {
        const form::Font font = form::FontOf(form::kControls[index].role);
        ::SendMessageW(m_handles[index], WM_SETFONT,
                       reinterpret_cast<WPARAM>(m_fonts[static_cast<std::size_t>(font)]), FALSE);
    }
    for (HFONT font : previous) {
        if (font != nullptr) {
            ::DeleteObject(font);
        }
    }
    for (std::size_t index = 0; index < form::kControls.size(); ++index) {
        Place(form::kControls[index], m_handles[index]);
    }
}

void WindowControls::Place(const form::Control& control, HWND handle) const {
    const int width = Scaled(control.place.width);
    const int height = Scaled(control.place.height);
    const Kind kind = form::KindOf(control.role);
    if (kind == Kind::List) {
        // A combo box's window height includes its dropped list; its closed part is set
        // through the height of its selection field, until it has the table's height.
        ::SetWindowPos(handle, nullptr, Scaled(control.place.x), Scaled(control.place.y), width,
                       height + Scaled(kDropDownHeight), SWP_NOZORDER | SWP_NOACTIVATE);
        // (What the control reports of that height and what it takes need not agree, so the
        // height asked for is corrected by what comes of it.)
        auto field =
            static_cast<int>(::SendMessageW(handle, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
        for (int attempt = 0; attempt < 4; ++attempt) {
            RECT closed;
            ::GetWindowRect(handle, &closed);
            const int difference = height - (closed.bottom - closed.top);
            if (difference == 0) {
                break;
            }
            field = std::max(1, field + difference);
            ::SendMessageW(handle, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
        }
        // The items of the opened list: 12 pixels (13 in the window font), or the font's own
        // height where a stand-in face is taller.
        const int itemHeight = Scaled(form::FontOf(control.role) == form::Font::List ? 12 : 13);
        ::SendMessageW(handle, CB_SETITEMHEIGHT, 0, std::max(itemHeight, TextHeight(handle)));
        return;
    }
    ::SetWindowPos(handle, nullptr, Scaled(control.place.x), Scaled(control.place.y), width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    if (kind == Kind::Slider) {
        // The thumb fills the bar's height above the ticks.
        ::SendMessageW(handle, TBM_SETTHUMBLENGTH, static_cast<WPARAM>(std::max(4, height - 5)), 0);
    } else if (kind == Kind::Label) {
        FitLabel(handle);
    }
}

void WindowControls::FitLabel(HWND label) const {
    const form::Control* control = ControlOf(label);
    if (control == nullptr) {
        return;
    }
    int width = Scaled(control->place.width);
    int height = Scaled(control->place.height);
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(label)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(label, text.data(), static_cast<int>(text.size()))));
    HDC dc = ::GetDC(label);
    HGDIOBJ previous =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0)));
    SIZE extent{};
    if (::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent)) {
        width = std::max(width, static_cast<int>(extent.cx));
        height = std::max(height, static_cast<int>(extent.cy));
    }
    ::SelectObject(dc, previous);
    ::ReleaseDC(label, dc);
    ::SetWindowPos(label, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace ledsign::window_win32
