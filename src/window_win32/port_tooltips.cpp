#include "port_tooltips.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>

namespace ledsign::window_win32 {

namespace {

// The tool of the closed chooser is named by its window; the list's items by their index.
constexpr UINT kToolFlagsOfWindow = TTF_IDISHWND | TTF_SUBCLASS;

TTTOOLINFOW ToolOf(HWND window, UINT_PTR id, UINT flags) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.uFlags = flags;
    tool.hwnd = window;
    tool.uId = id;
    return tool;
}

} // namespace

PortTooltips::~PortTooltips() {
    if (m_tooltip != nullptr) {
        ::DestroyWindow(m_tooltip);
    }
}

void PortTooltips::Attach(HWND owner, HWND chooser, Describe describe) {
    m_chooser = chooser;
    m_describe = std::move(describe);
    m_tooltip =
        ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, nullptr, nullptr);
    if (m_tooltip == nullptr) {
        return;
    }
    // Device paths and names are long; the tip wraps rather than running off the screen.
    ::SendMessageW(m_tooltip, TTM_SETMAXTIPWIDTH, 0, 400);
    // Its text is asked for (TTN_GETDISPINFOW to the owner) each time it is about to show.
    TTTOOLINFOW tool = ToolOf(owner, reinterpret_cast<UINT_PTR>(chooser), kToolFlagsOfWindow);
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    ::SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));

    COMBOBOXINFO info{};
    info.cbSize = sizeof(info);
    if (::GetComboBoxInfo(chooser, &info)) {
        m_list = info.hwndList;
    }
}

void PortTooltips::SetFont(HFONT font) {
    if (m_tooltip != nullptr) {
        ::SendMessageW(m_tooltip, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
}

void PortTooltips::ListOpened() {
    if (m_tooltip == nullptr || m_list == nullptr) {
        return;
    }
    for (int item = 0; item < m_itemTools; ++item) {
        TTTOOLINFOW tool = ToolOf(m_list, static_cast<UINT_PTR>(item), TTF_SUBCLASS);
        ::SendMessageW(m_tooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    const auto items = static_cast<int>(::SendMessageW(m_chooser, CB_GETCOUNT, 0, 0));
    m_itemTools = std::min(items, static_cast<int>(m_itemTexts.size()));
    for (int item = 0; item < m_itemTools; ++item) {
        // The items' tools tell the list, not the owner, when they show: their texts are
        // given here, and the tooltip keeps a copy.
        std::wstring& text = m_itemTexts[static_cast<std::size_t>(item)];
        text = m_describe(item + 1);
        TTTOOLINFOW tool = ToolOf(m_list, static_cast<UINT_PTR>(item), TTF_SUBCLASS);
        tool.lpszText = text.data();
        ::SendMessageW(m_list, LB_GETITEMRECT, static_cast<WPARAM>(item),
                       reinterpret_cast<LPARAM>(&tool.rect));
        ::SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

bool PortTooltips::Notify(const NMHDR& header) {
    if (m_tooltip == nullptr || header.hwndFrom != m_tooltip || header.code != TTN_GETDISPINFOW) {
        return false;
    }
    auto& request = const_cast<NMTTDISPINFOW&>(reinterpret_cast<const NMTTDISPINFOW&>(header));
    if ((request.uFlags & TTF_IDISHWND) != 0) {
        const auto chosen = static_cast<int>(::SendMessageW(m_chooser, CB_GETCURSEL, 0, 0));
        m_chosenText = chosen >= 0 ? m_describe(chosen + 1) : std::wstring();
        request.lpszText = m_chosenText.data();
    }
    return true;
}

} // namespace ledsign::window_win32