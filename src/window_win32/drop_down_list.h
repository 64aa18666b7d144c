#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "form/form_view.h"

namespace ledsign::window_win32 {

// The window posts this to itself when a drop-down list has closed: whether the operator chose
// an item is known only once all of the list's notifications of the closing have come in.
// wParam: the list's control identifier.
inline constexpr UINT kListClosedMessage = WM_APP + 1;

// A drop-down list of the window (a history list or the port chooser), drawn by the window in
// its font and fed with entries in one pass. It tells when the operator chooses an item: a
// click on an item of the opened list or Enter on it, and on the closed list an arrow key;
// closing the opened list any other way (F4, Alt+Up, Alt+Down, Escape, a click outside)
// chooses nothing, whatever the system reports, and it shows what it showed before. A wheel
// turned over the closed list does nothing at all.
class DropDownList final {
public:
    // `chosen` gets the index of the item the operator chose, also the one already shown.
    DropDownList(HWND control, std::function<void(int index)> chosen);
    ~DropDownList();
    DropDownList(const DropDownList&) = delete;
    DropDownList& operator=(const DropDownList&) = delete;

    HWND Control() const { return m_control; }

    // A history list: a new generation fills the list anew in one pass, more entries of the
    // same one go in at its top.
    void ShowHistory(const form::HistoryList& list);
    void Select(int index);

    // The list's notifications to the window (WM_COMMAND), and kListClosedMessage.
    void Notified(int code);
    void Closed();

    // Draws an item in its closed part or in the opened list: its text on the window's colours,
    // or the selection's.
    static void Draw(const DRAWITEMSTRUCT& item);

private:
    static LRESULT ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, void* self);
    static LRESULT OpenedListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                  void* self);
    // A key of the control while its list is open: true when it has been handled here.
    bool OpenListKey(UINT message, WPARAM key, LPARAM flags);
    // The button was released at the pointer: over an item of the opened list, it is chosen.
    void ButtonReleased();
    void Fill(std::span<const std::string> entries);

    HWND m_control = nullptr;
    HWND m_openedList = nullptr;
    std::function<void(int index)> m_chosen;
    std::uint64_t m_generation = 0;

    // The opened list: whether it is open, whether the operator chose an item in it (a click
    // on an item or Enter), and the item shown when it opened.
    struct Opened {
        bool open = false;
        bool choosing = false;
        int shownBefore = -1;
    };
    Opened m_opened;
};

} // namespace ledsign::window_win32
