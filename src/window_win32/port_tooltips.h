#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <string>

namespace ledsign::window_win32 {

// A tooltip for each item of the port chooser naming the device its port leads to
// ("\\.\COM3, USB Serial Port (COM3)"), and one on the closed chooser for the chosen port.
// Adapters come and go, so the descriptions are read afresh whenever the list opens and
// whenever the closed chooser's tooltip is about to show.
class PortTooltips final {
public:
    // Port 1 to 4 (the item's index plus one) to its description.
    using Describe = std::function<std::wstring(int port)>;

    PortTooltips() = default;
    ~PortTooltips();
    PortTooltips(const PortTooltips&) = delete;
    PortTooltips& operator=(const PortTooltips&) = delete;

    void Attach(HWND owner, HWND chooser, Describe describe);
    // The list has opened (CBN_DROPDOWN).
    void ListOpened();
    // A WM_NOTIFY of the owner; true when it was the tooltip's.
    bool Notify(const NMHDR& header);
    void SetFont(HFONT font);

private:
    HWND m_tooltip = nullptr;
    HWND m_chooser = nullptr;
    HWND m_list = nullptr;
    Describe m_describe;
    std::array<std::wstring, 4> m_itemTexts;
    std::wstring m_chosenText;
    int m_itemTools = 0;
};

} // namespace ledsign::window_win32