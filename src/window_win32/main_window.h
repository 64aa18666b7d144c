#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "form/form.h"
#include "layout.h"
#include "message_boxes.h"
#include "port_tooltips.h"

namespace ledsign::window_win32 {

// Messages the window posts to itself.
enum : UINT {
    // A list's drop-down closed: whether the operator chose an item is known only once all of
    // the list's notifications of that choice have come in. wParam: the list's number.
    kListClosedMessage = WM_APP + 1,
    // Nobody is at the screen any more (Ctrl+C, a closed console): the boxes answer themselves
    // and the window closes. wParam: nonzero when the process ends as soon as the history is
    // saved, so it is saved at once.
    kCloseUnattendedMessage,
};

// The editor's one window with the Windows API alone: TForm1's controls as common controls
// (RichEdit, trackbars, drop-down lists, static labels, a panel with a progress bar, a button),
// placed from the layout table and scaled to the monitor's resolution, shown as the form
// (form::TForm1) tells it; every event goes to the form's handler of its control.
class MainWindow final : private form::FormView {
public:
    // Makes the window with all its controls, hidden. `folder` holds the history files.
    MainWindow(HINSTANCE instance, const std::filesystem::path& folder);
    // As the program ends: hides the window, runs FormDestroy (the history is saved), then
    // destroys the window.
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND Handle() const { return m_window; }
    // FormCreate: a box of the start (a port error) comes up before the window does.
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
    static LRESULT CALLBACK EditorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR editor, DWORD_PTR self);
    static LRESULT CALLBACK GuardProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR id, DWORD_PTR self);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void HandleCommand(int id, int code);
    void HandleSlider(HWND slider);
    void ListChosen(int list);
    LRESULT EditorKey(int editor, HWND control, UINT message, WPARAM wParam, LPARAM lParam);
    void PasteInto(int editor, HWND control);

    void CreateControls(HINSTANCE instance);
    void CreateFonts();
    void ApplyFonts();
    void PlaceControls();
    void FitLabel(int label);
    void PaintBorder();
    void EndOfSession();
    int Scaled(int pixels) const { return ::MulDiv(pixels, static_cast<int>(m_dpi), kLayoutDpi); }
    HWND Control(Kind kind, int number) const;

    // form::FormView
    std::string EditorText(int editor) const override;
    void SetEditorText(int editor, std::string_view text) override;
    std::size_t EditorCaret(int editor) const override;
    void SetEditorCaret(int editor, std::size_t index) override;
    void SetEditorMaxLength(int editor, std::size_t length) override;
    int SliderPosition(int slider) const override;
    void SetSliderPosition(int slider, int position) override;
    void SetLabelCaption(int label, std::string_view caption) override;
    int ItemIndex(int list) const override;
    void SetItemIndex(int list, int index) override;
    void HistoryItemAboutToBeInserted(int list) override;
    void HistoryItemInserted(int list) override;
    void HistoryListsAboutToBeReset() override;
    void HistoryListsReset() override;
    void SetProgressCaption(std::string_view caption) override;
    void SetProgressMaximum(int maximum) override;
    void SetProgressPosition(int position) override;
    void SetWindowEnabled(bool enabled) override;
    void SetIdleTimerEnabled(bool enabled) override;
    void ShowMessage(const form::Message& message) override;
    void StopWaitingForOperator() override;
    void ProcessEvents() override;
    void SleepStallPeriod() override;
    void CloseWindow() override;

    struct Fonts {
        HFONT window = nullptr;       // "MS Sans Serif" 11: sliders, the lists 5 to 9, the panel
        HFONT caption = nullptr;      // the block captions
        HFONT countCaption = nullptr; // "No. Of Char="
        HFONT value = nullptr;        // counters and value labels
        HFONT text = nullptr;         // the editors
        HFONT list = nullptr;         // the history lists 1 to 4
        HFONT progress = nullptr;     // Label21
        HFONT button = nullptr;       // Button1
    };
    void DeleteFonts();

    HWND m_window = nullptr;
    UINT m_dpi = kLayoutDpi;
    Fonts m_fonts;
    HBRUSH m_windowBrush = nullptr;
    HBRUSH m_valueBrush = nullptr;
    // The controls by kind and number, from 1 (index 0 unused).
    std::array<HWND, form::kSlotCount + 1> m_editors{};
    std::array<HWND, form::kSliderCount + 1> m_sliders{};
    std::array<HWND, form::kPortChooser + 1> m_lists{};
    std::array<HWND, form::kLastLabel + 1> m_labels{};
    HWND m_button = nullptr;
    HWND m_panel = nullptr;
    HWND m_progressBar = nullptr;
    // The positions the sliders' change handlers last saw: a trackbar reports every step of
    // a drag, also those that end where it was.
    std::array<int, form::kSliderCount + 1> m_sliderPositions{};
    // A write to an editor from here raises the change handler itself, once, and only for a
    // real change; the control's own notification of it is not passed on.
    std::array<bool, form::kSlotCount + 1> m_writingEditor{};
    // The drop-downs of the lists: open, whether the operator chose an item in it, and the item
    // shown when it opened.
    struct DropDown {
        bool open = false;
        bool chosen = false;
        int shownBefore = -1;
    };
    std::array<DropDown, form::kPortChooser + 1> m_dropDowns{};
    HWND m_focusBeforeDisabled = nullptr;
    HANDLE m_savedSignal = nullptr;
    bool m_closed = false;
    bool m_shown = false;
    MessageBoxes m_boxes;
    PortTooltips m_portTooltips;

    form::TForm1 m_form;
};

} // namespace ledsign::window_win32