#pragma once

#include <windows.h>

#include <array>
#include <cstddef>

#include "form/window_table.h"

namespace ledsign::window_win32 {

// The controls of the editor's window, made from the window table (form/window_table.h): each
// of the system's own kind, in the table's keyboard order, in its font and at its place,
// scaled from 96 dots per inch to the monitor's. They live as long as the window does.
class WindowControls final {
public:
    WindowControls() = default;
    ~WindowControls();
    WindowControls(const WindowControls&) = delete;
    WindowControls& operator=(const WindowControls&) = delete;

    // Makes every control in `window`, with its caption as the window opens. Throws when the
    // system cannot make one.
    void Create(HWND window, HINSTANCE instance);
    // Fonts and places at `dpi`, again whenever the window moves to a monitor of another one.
    void Layout(UINT dpi);

    // The control that shows `role` of `slot`; null when there is none.
    HWND Of(form::Role role, int slot = 0) const;
    // Which control this is, by its window; null for none of the table's.
    const form::Control* ControlOf(HWND control) const;
    HFONT WindowFont() const { return m_fonts[static_cast<std::size_t>(form::Font::Window)]; }

    // A label sizes itself to its text, never below its size in the table.
    void FitLabel(HWND label) const;

private:
    int Scaled(int pixels) const {
        return ::MulDiv(pixels, static_cast<int>(m_dpi), form::kLayoutDpi);
    }
    void MakeFonts();
    void DeleteFonts();
    void Place(const form::Control& control, HWND handle) const;

    HWND m_window = nullptr;
    UINT m_dpi = form::kLayoutDpi;
    std::array<HWND, form::kControls.size()> m_handles{}; // at the table's index
    std::array<HFONT, 8> m_fonts{};                       // by form::Font
};

} // namespace ledsign::window_win32
