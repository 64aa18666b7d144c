#pragma once

#include <array>
#include <string>

// The Win32 window's controls and where they sit: one table, in pixels at 96 dots per inch,
// holding the same rectangles as the Designer form of the Qt window (src/window/main.ui, whose
// coordinates include the window's 10-pixel border; these are the client area's). Plain data,
// so the Linux tests can hold it against that form.
namespace ledsign::window_win32 {

// The client area, inside the border.
inline constexpr int kClientWidth = 821;
inline constexpr int kClientHeight = 418;
// The margin in the window colour between the frame and the client area.
inline constexpr int kBorderWidth = 10;
inline constexpr int kLayoutDpi = 96;

enum class Kind { Label, List, Editor, Slider, Button, Panel, ProgressBar };

struct Place {
    Kind kind;
    int number; // RichEdit3 is {Editor, 3}
    int x;      // in the client area; ProgressBar1 in Panel5
    int y;
    int width;
    int height;
    bool shown; // the controls of slots 5 to 8 exist but are never shown
};

// The control's name as the Designer form has it ("ComboBox9").
inline std::string ControlName(Kind kind, int number) {
    static constexpr const char* kPrefixes[] = {"Label",  "ComboBox", "RichEdit",   "TrackBar",
                                                "Button", "Panel",    "ProgressBar"};
    return kPrefixes[static_cast<int>(kind)] + std::to_string(number);
}

// The window identifier of a control, which tells a control's kind and number to whoever looks
// at the window from outside (the tests).
inline constexpr int ControlId(Kind kind, int number) {
    return 1000 + 100 * static_cast<int>(kind) + number;
}

// Every control, the ones that take the focus in their keyboard order (the Tab key follows
// the order the controls are made in), then the rest.
inline constexpr std::array kPlaces = {
    // ---- the keyboard order
    Place{Kind::List, 1, 144, 32, 249, 20, true},
    Place{Kind::Editor, 1, 144, 56, 249, 55, true},
    Place{Kind::Slider, 1, 136, 112, 225, 15, true},
    Place{Kind::List, 2, 536, 32, 249, 20, true},
    Place{Kind::Editor, 2, 536, 56, 249, 55, true},
    Place{Kind::List, 3, 144, 192, 249, 20, true},
    Place{Kind::Editor, 3, 144, 216, 249, 55, true},
    Place{Kind::Slider, 3, 528, 112, 225, 15, true},
    Place{Kind::List, 4, 536, 192, 249, 20, true},
    Place{Kind::Editor, 4, 536, 216, 249, 55, true},
    Place{Kind::Panel, 5, 144, 359, 393, 10, true},
    Place{Kind::Slider, 4, 528, 128, 225, 15, true},
    Place{Kind::Button, 1, 560, 352, 97, 33, true},
    Place{Kind::List, 5, 8, 392, 249, 21, false},
    Place{Kind::List, 6, 16, 400, 249, 21, false},
    Place{Kind::List, 7, 24, 408, 249, 21, false},
    Place{Kind::List, 8, 32, 416, 249, 21, false},
    Place{Kind::Editor, 5, 8, 376, 249, 33, false},
    Place{Kind::Editor, 6, 16, 384, 249, 33, false},
    Place{Kind::Editor, 7, 24, 392, 249, 33, false},
    Place{Kind::Editor, 8, 32, 400, 249, 25, false},
    Place{Kind::Slider, 5, 136, 272, 225, 15, true},
    Place{Kind::Slider, 6, 136, 288, 225, 15, true},
    Place{Kind::Slider, 8, 528, 288, 225, 15, true},
    Place{Kind::Slider, 9, 8, 408, 225, 15, false},
    Place{Kind::Slider, 10, 16, 412, 225, 15, false},
    Place{Kind::Slider, 11, 16, 412, 225, 15, false},
    Place{Kind::Slider, 12, 24, 416, 225, 15, false},
    Place{Kind::Slider, 13, 24, 416, 225, 15, false},
    Place{Kind::Slider, 14, 32, 420, 225, 15, false},
    Place{Kind::Slider, 15, 32, 420, 225, 15, false},
    Place{Kind::Slider, 16, 40, 424, 225, 15, false},
    Place{Kind::Slider, 7, 528, 272, 225, 15, true},
    Place{Kind::List, 9, 696, 352, 89, 21, true},
    Place{Kind::Slider, 2, 136, 128, 225, 15, true},
    Place{Kind::ProgressBar, 1, 0, 0, 393, 9, true}, // in Panel5
    // ---- block 1: captions, counter and value labels
    Place{Kind::Label, 2, 32, 32, 56, 14, true},
    Place{Kind::Label, 3, 32, 56, 80, 14, true},
    Place{Kind::Label, 19, 32, 80, 84, 12, true},
    Place{Kind::Label, 22, 120, 80, 7, 16, true},
    Place{Kind::Label, 5, 32, 112, 48, 14, true},
    Place{Kind::Label, 26, 88, 112, 7, 16, true},
    Place{Kind::Label, 14, 32, 128, 32, 14, true},
    Place{Kind::Label, 1, 88, 128, 7, 16, true},
    // ---- block 2
    Place{Kind::Label, 7, 424, 32, 56, 14, true},
    Place{Kind::Label, 18, 424, 56, 80, 14, true},
    Place{Kind::Label, 30, 424, 80, 84, 12, true},
    Place{Kind::Label, 23, 512, 80, 7, 16, true},
    Place{Kind::Label, 38, 424, 112, 48, 14, true},
    Place{Kind::Label, 11, 480, 112, 7, 16, true},
    Place{Kind::Label, 31, 424, 128, 32, 14, true},
    Place{Kind::Label, 6, 480, 128, 7, 16, true},
    // ---- block 3
    Place{Kind::Label, 8, 32, 192, 56, 14, true},
    Place{Kind::Label, 20, 32, 216, 80, 14, true},
    Place{Kind::Label, 32, 32, 240, 84, 12, true},
    Place{Kind::Label, 51, 120, 240, 7, 16, true},
    Place{Kind::Label, 39, 32, 272, 48, 14, true},
    Place{Kind::Label, 9, 88, 272, 7, 16, true},
    Place{Kind::Label, 45, 32, 288, 32, 14, true},
    Place{Kind::Label, 4, 88, 288, 7, 16, true},
    // ---- block 4
    Place{Kind::Label, 10, 424, 192, 56, 14, true},
    Place{Kind::Label, 24, 424, 216, 80, 14, true},
    Place{Kind::Label, 33, 424, 240, 84, 12, true},
    Place{Kind::Label, 52, 512, 240, 7, 16, true},
    Place{Kind::Label, 40, 424, 272, 48, 14, true},
    Place{Kind::Label, 57, 480, 272, 7, 16, true},
    Place{Kind::Label, 46, 424, 288, 32, 14, true},
    Place{Kind::Label, 58, 480, 288, 7, 16, true},
    // ---- the bottom row's caption
    Place{Kind::Label, 21, 32, 355, 72, 20, true},
    // ---- the hidden slots' counter and value labels
    Place{Kind::Label, 53, 8, 400, 7, 16, false},
    Place{Kind::Label, 59, 24, 400, 7, 16, false},
    Place{Kind::Label, 60, 40, 400, 7, 16, false},
    Place{Kind::Label, 54, 16, 408, 7, 16, false},
    Place{Kind::Label, 61, 32, 408, 7, 16, false},
    Place{Kind::Label, 62, 48, 408, 7, 16, false},
    Place{Kind::Label, 55, 24, 416, 7, 16, false},
    Place{Kind::Label, 63, 40, 416, 7, 16, false},
    Place{Kind::Label, 64, 56, 416, 7, 16, false},
    Place{Kind::Label, 56, 32, 424, 7, 16, false},
    Place{Kind::Label, 65, 48, 424, 7, 16, false},
    Place{Kind::Label, 66, 64, 424, 7, 16, false},
};

} // namespace ledsign::window_win32