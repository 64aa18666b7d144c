#include "drop_down_list.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "control_hooks.h"
#include "form/form.h"

namespace ledsign::window_win32 {

namespace {

// A history entry as a list shows it (form::ShownHistoryItem), in the system's UTF-16, into
// `item`.
void ShownInto(std::string_view entry, std::wstring& item) {
    const std::string shown = form::ShownHistoryItem(entry);
    item.assign(shown.begin(), shown.end()); // printable ASCII and escapes
    if (shown.ends_with("\u2026")) {
        item.resize(item.size() - 3);
        item.push_back(L'\u2026');
    }
}

} // namespace

DropDownList::DropDownList(HWND control, std::function<void(int index)> chosen)
    : m_control(control), m_chosen(std::move(chosen)) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof(info);
    if (::GetComboBoxInfo(m_control, &info)) {
        m_openedList = info.hwndList;
    }
    HookControl(m_control, ControlProc, this);
    HookControl(m_openedList, OpenedListProc, this);
}

DropDownList::~DropDownList() {
    UnhookControl(m_control);
    UnhookControl(m_openedList);
}

// ---- The entries ------------------------------------------------------------------------------

void DropDownList::ShowHistory(const form::HistoryList& list) {
    const auto count = static_cast<std::size_t>(
        std::max<LRESULT>(0, ::SendMessageW(m_control, CB_GETCOUNT, 0, 0)));
    if (list.generation != m_generation) {
        Fill(list.entries);
        m_generation = list.generation;
    } else if (list.entries.size() > count) {
        std::wstring item;
        for (std::size_t entry = list.entries.size() - count; entry > 0; --entry) {
            ShownInto(list.entries[entry - 1], item);
            ::SendMessageW(m_control, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
        }
    }
    Select(list.shown);
}

void DropDownList::Fill(std::span<const std::string> entries) {
    // In one pass into storage made for all of them, without a repaint per entry.
    std::size_t characters = 0;
    for (const std::string& entry : entries) {
        characters += std::min(entry.size(), form::kShownItemLength) + 2;
    }
    ::SendMessageW(m_control, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(m_control, CB_RESETCONTENT, 0, 0);
    ::SendMessageW(m_control, CB_INITSTORAGE, entries.size(), characters * sizeof(wchar_t));
    std::wstring item;
    for (const std::string& entry : entries) {
        ShownInto(entry, item);
        ::SendMessageW(m_control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    ::SendMessageW(m_control, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(m_control, nullptr, TRUE);
}

void DropDownList::Select(int index) {
    if (::SendMessageW(m_control, CB_GETCURSEL, 0, 0) != index) {
        ::SendMessageW(m_control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
}

// ---- The operator's choice --------------------------------------------------------------------

void DropDownList::Notified(int code) {
    const auto shown = static_cast<int>(::SendMessageW(m_control, CB_GETCURSEL, 0, 0));
    switch (code) {
    case CBN_DROPDOWN:
        m_opened = {true, false, shown};
        break;
    case CBN_SELENDCANCEL:
        m_opened.choosing = false;
        break;
    case CBN_SELCHANGE:
        // The arrow keys on a closed list choose at once; in an opened list, an item is chosen
        // only by a click on it or Enter.
        if (!m_opened.open) {
            m_chosen(shown);
        }
        break;
    case CBN_CLOSEUP:
        ::PostMessageW(::GetParent(m_control), kListClosedMessage,
                       static_cast<WPARAM>(::GetDlgCtrlID(m_control)), 0);
        break;
    default:
        break;
    }
}

void DropDownList::Closed() {
    const Opened opened = std::exchange(m_opened, {});
    if (!opened.open) {
        return;
    }
    const auto shown = static_cast<int>(::SendMessageW(m_control, CB_GETCURSEL, 0, 0));
    if (opened.choosing) {
        m_chosen(shown);
    } else if (shown != opened.shownBefore) {
        Select(opened.shownBefore);
    }
}

bool DropDownList::OpenListKey(UINT message, WPARAM key, LPARAM flags) {
    const bool alt = (HIWORD(flags) & KF_ALTDOWN) != 0;
    if (message == WM_KEYDOWN && key == VK_RETURN && !alt) {
        m_opened.choosing = true; // the system closes the list with the item as chosen
        return false;
    }
    // Keys that close the list: closed here, so no system can report them as a choice.
    const bool closes = (message == WM_KEYDOWN && (key == VK_F4 || key == VK_ESCAPE)) ||
                        (message == WM_SYSKEYDOWN && alt && (key == VK_UP || key == VK_DOWN));
    if (!closes) {
        return false;
    }
    m_opened.choosing = false;
    ::SendMessageW(m_control, CB_SHOWDROPDOWN, FALSE, 0);
    return true;
}

void DropDownList::ButtonReleased() {
    if (m_openedList == nullptr || !::IsWindowVisible(m_openedList)) {
        return;
    }
    const DWORD at = ::GetMessagePos();
    POINT point{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    ::ScreenToClient(m_openedList, &point);
    RECT client;
    ::GetClientRect(m_openedList, &client);
    if (!::PtInRect(&client, point)) {
        return; // a click outside
    }
    // The high word is nonzero for a point below the last item.
    const auto item =
        ::SendMessageW(m_openedList, LB_ITEMFROMPOINT, 0, MAKELPARAM(point.x, point.y));
    if (HIWORD(item) == 0) {
        m_opened.choosing = true;
    }
}

// The control: the keys that close its opened list, the button released over it (a press on
// the control dragged into the list), its cursor, and no wheel while it is closed (it would
// step through the items and report each step as the operator's choice).
LRESULT DropDownList::ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                  void* self) {
    auto& list = *static_cast<DropDownList*>(self);
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (list.m_opened.open && list.OpenListKey(message, wParam, lParam)) {
            return 0;
        }
        break;
    case WM_LBUTTONUP:
        if (list.m_opened.open) {
            list.ButtonReleased();
        }
        break;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        if (::SendMessageW(window, CB_GETDROPPEDSTATE, 0, 0) == FALSE) {
            return 0;
        }
        break;
    case WM_SETCURSOR:
        if (LOWORD(lParam) == HTCLIENT) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return CallControl(window, message, wParam, lParam);
}

// The opened list: a button released over one of its items chooses it.
LRESULT DropDownList::OpenedListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     void* self) {
    if (message == WM_LBUTTONUP) {
        static_cast<DropDownList*>(self)->ButtonReleased();
    }
    return CallControl(window, message, wParam, lParam);
}

// ---- Drawing ----------------------------------------------------------------------------------

void DropDownList::Draw(const DRAWITEMSTRUCT& item) {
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

} // namespace ledsign::window_win32
