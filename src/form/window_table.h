#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The editor's window described once, without a toolkit: every control with the slot and role
// it shows of the form, its name in the Designer form and its place, and from its role its
// kind, caption, font and look. The Windows view makes its window from this table; the Qt
// view's Designer form (src/window/main.ui) is held against it by a test, and the Qt view
// takes the fonts from it.
namespace ledsign::form {

// The client area in pixels at 96 dots per inch, inside a margin in the window's colour.
inline constexpr int kClientWidth = 821;
inline constexpr int kClientHeight = 418;
inline constexpr int kBorderWidth = 10;
inline constexpr int kLayoutDpi = 96;

// The form keeps eight slots (and eight history files); the window shows the first four.
// Slots 5 to 8 have no controls: they stay empty at speed and luminance 1, and each download
// records them as such.
inline constexpr int kShownSlots = 4;

// The editor of this slot asks for single-byte alphanumeric input where an input method
// offers more.
inline constexpr int kLatinInputSlot = 1;

// The port chooser's items: ports 1 to 4.
inline constexpr std::array<std::string_view, 4> kPortNames = {"com1", "com2", "com3", "com4"};

enum class Kind { Label, List, Editor, Slider, Button, Panel, ProgressBar };

// What a control shows.
enum class Role {
    // ---- each shown slot's
    HistoryCaption,
    HistoryList,
    MessageCaption,
    MessageEditor,
    CountCaption,
    Counter, // the length of the slot's text
    SpeedCaption,
    SpeedValue,
    SpeedSlider,
    LuminanceCaption,
    LuminanceValue,
    LuminanceSlider,
    // ---- the window's
    ProgressCaption,
    ProgressPanel,
    ProgressBar, // inside the panel
    DownloadButton,
    PortChooser,
};

struct Rect {
    int x = 0; // in the client area; the progress bar's in the panel
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Control {
    Role role;
    int slot;              // 1 to kShownSlots; 0 for the window's own controls
    std::string_view name; // in the Designer form, which tests and tools go by: "RichEdit3"
    Rect place;
};

// Every control, the ones that take the focus in their keyboard order (Tab follows them in
// the order of this table), then the rest.
inline constexpr std::array kControls = {
    // ---- the keyboard order
    Control{Role::HistoryList, 1, "ComboBox1", {144, 32, 249, 20}},
    Control{Role::MessageEditor, 1, "RichEdit1", {144, 56, 249, 55}},
    Control{Role::SpeedSlider, 1, "TrackBar1", {136, 112, 225, 15}},
    Control{Role::HistoryList, 2, "ComboBox2", {536, 32, 249, 20}},
    Control{Role::MessageEditor, 2, "RichEdit2", {536, 56, 249, 55}},
    Control{Role::HistoryList, 3, "ComboBox3", {144, 192, 249, 20}},
    Control{Role::MessageEditor, 3, "RichEdit3", {144, 216, 249, 55}},
    Control{Role::SpeedSlider, 2, "TrackBar3", {528, 112, 225, 15}},
    Control{Role::HistoryList, 4, "ComboBox4", {536, 192, 249, 20}},
    Control{Role::MessageEditor, 4, "RichEdit4", {536, 216, 249, 55}},
    Control{Role::ProgressPanel, 0, "Panel5", {144, 359, 393, 10}},
    Control{Role::LuminanceSlider, 2, "TrackBar4", {528, 128, 225, 15}},
    Control{Role::DownloadButton, 0, "Button1", {560, 352, 97, 33}},
    Control{Role::SpeedSlider, 3, "TrackBar5", {136, 272, 225, 15}},
    Control{Role::LuminanceSlider, 3, "TrackBar6", {136, 288, 225, 15}},
    Control{Role::LuminanceSlider, 4, "TrackBar8", {528, 288, 225, 15}},
    Control{Role::SpeedSlider, 4, "TrackBar7", {528, 272, 225, 15}},
    Control{Role::PortChooser, 0, "ComboBox9", {696, 352, 89, 21}},
    Control{Role::LuminanceSlider, 1, "TrackBar2", {136, 128, 225, 15}},
    Control{Role::ProgressBar, 0, "ProgressBar1", {0, 0, 393, 9}},
    // ---- slot 1
    Control{Role::HistoryCaption, 1, "Label2", {32, 32, 56, 14}},
    Control{Role::MessageCaption, 1, "Label3", {32, 56, 80, 14}},
    Control{Role::CountCaption, 1, "Label19", {32, 80, 84, 12}},
    Control{Role::Counter, 1, "Label22", {120, 80, 7, 16}},
    Control{Role::SpeedCaption, 1, "Label5", {32, 112, 48, 14}},
    Control{Role::SpeedValue, 1, "Label26", {88, 112, 7, 16}},
    Control{Role::LuminanceCaption, 1, "Label14", {32, 128, 32, 14}},
    Control{Role::LuminanceValue, 1, "Label1", {88, 128, 7, 16}},
    // ---- slot 2
    Control{Role::HistoryCaption, 2, "Label7", {424, 32, 56, 14}},
    Control{Role::MessageCaption, 2, "Label18", {424, 56, 80, 14}},
    Control{Role::CountCaption, 2, "Label30", {424, 80, 84, 12}},
    Control{Role::Counter, 2, "Label23", {512, 80, 7, 16}},
    Control{Role::SpeedCaption, 2, "Label38", {424, 112, 48, 14}},
    Control{Role::SpeedValue, 2, "Label11", {480, 112, 7, 16}},
    Control{Role::LuminanceCaption, 2, "Label31", {424, 128, 32, 14}},
    Control{Role::LuminanceValue, 2, "Label6", {480, 128, 7, 16}},
    // ---- slot 3
    Control{Role::HistoryCaption, 3, "Label8", {32, 192, 56, 14}},
    Control{Role::MessageCaption, 3, "Label20", {32, 216, 80, 14}},
    Control{Role::CountCaption, 3, "Label32", {32, 240, 84, 12}},
    Control{Role::Counter, 3, "Label51", {120, 240, 7, 16}},
    Control{Role::SpeedCaption, 3, "Label39", {32, 272, 48, 14}},
    Control{Role::SpeedValue, 3, "Label9", {88, 272, 7, 16}},
    Control{Role::LuminanceCaption, 3, "Label45", {32, 288, 32, 14}},
    Control{Role::LuminanceValue, 3, "Label4", {88, 288, 7, 16}},
    // ---- slot 4
    Control{Role::HistoryCaption, 4, "Label10", {424, 192, 56, 14}},
    Control{Role::MessageCaption, 4, "Label24", {424, 216, 80, 14}},
    Control{Role::CountCaption, 4, "Label33", {424, 240, 84, 12}},
    Control{Role::Counter, 4, "Label52", {512, 240, 7, 16}},
    Control{Role::SpeedCaption, 4, "Label40", {424, 272, 48, 14}},
    Control{Role::SpeedValue, 4, "Label57", {480, 272, 7, 16}},
    Control{Role::LuminanceCaption, 4, "Label46", {424, 288, 32, 14}},
    Control{Role::LuminanceValue, 4, "Label58", {480, 288, 7, 16}},
    // ---- the bottom row's caption
    Control{Role::ProgressCaption, 0, "Label21", {32, 355, 72, 20}},
};

constexpr Kind KindOf(Role role) {
    switch (role) {
    case Role::HistoryList:
    case Role::PortChooser:
        return Kind::List;
    case Role::MessageEditor:
        return Kind::Editor;
    case Role::SpeedSlider:
    case Role::LuminanceSlider:
        return Kind::Slider;
    case Role::DownloadButton:
        return Kind::Button;
    case Role::ProgressPanel:
        return Kind::Panel;
    case Role::ProgressBar:
        return Kind::ProgressBar;
    default:
        return Kind::Label;
    }
}

// The control that shows `role` of `slot`; null when there is none.
constexpr const Control* FindControl(Role role, int slot = 0) {
    for (const Control& control : kControls) {
        if (control.role == role && control.slot == slot) {
            return &control;
        }
    }
    return nullptr;
}

// ---- Looks

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// The window's colour is the dark blue of an active title bar of the classic Windows look, on
// both systems, so the white captions and the values on aqua stay legible on it.
inline constexpr Colour kWindowColour = {10, 36, 106};
inline constexpr Colour kCaptionColour = {255, 255, 255};
inline constexpr Colour kValueColour = {0, 0, 0};
inline constexpr Colour kValueBackground = {0, 255, 255};

// How a label looks: a caption in white on the window's colour, or a figure of its slot (the
// counter, the sliders' values) in black on aqua.
enum class Look { Caption, Value };

constexpr Look LookOf(Role role) {
    return role == Role::Counter || role == Role::SpeedValue || role == Role::LuminanceValue
               ? Look::Value
               : Look::Caption;
}

// The faces the layout was drawn with: a plain sans face and a CJK face, which each toolkit
// names as its system has them.
enum class Face { Sans, Cjk };

enum class Font {
    Window,       // every control without a font of its own
    Caption,      // the block captions
    CountCaption, // "No. Of Char="
    Value,        // the counters and the sliders' values
    Text,         // the message editors
    List,         // the history lists
    Progress,     // the progress caption
    Button,       // Download
};

struct FontSpec {
    Face face = Face::Sans;
    int pixels = 11; // the character height at 96 dots per inch
    bool bold = false;
};

constexpr FontSpec SpecOf(Font font) {
    switch (font) {
    case Font::Window:
        return {Face::Sans, 11, false};
    case Font::Caption:
        return {Face::Cjk, 14, true};
    case Font::CountCaption:
        return {Face::Cjk, 12, true};
    case Font::Value:
        return {Face::Sans, 13, false};
    case Font::Text:
    case Font::List:
        return {Face::Cjk, 12, false};
    case Font::Progress:
        return {Face::Sans, 16, true};
    case Font::Button:
        return {Face::Sans, 13, true};
    }
    return {};
}

constexpr Font FontOf(Role role) {
    switch (role) {
    case Role::HistoryCaption:
    case Role::MessageCaption:
    case Role::SpeedCaption:
    case Role::LuminanceCaption:
        return Font::Caption;
    case Role::CountCaption:
        return Font::CountCaption;
    case Role::Counter:
    case Role::SpeedValue:
    case Role::LuminanceValue:
        return Font::Value;
    case Role::MessageEditor:
        return Font::Text;
    case Role::HistoryList:
        return Font::List;
    case Role::ProgressCaption:
        return Font::Progress;
    case Role::DownloadButton:
        return Font::Button;
    default:
        return Font::Window;
    }
}

// ---- Captions

// What a label or the button says as the window opens (the counters 0, the values 1, until
// the form shows others); empty for the other controls.
inline std::string CaptionOf(Role role, int slot) {
    switch (role) {
    case Role::HistoryCaption:
        return "History";
    case Role::MessageCaption:
        return "Message(" + std::to_string(slot) + ")";
    case Role::CountCaption:
        return "No. Of Char=";
    case Role::Counter:
        return "0";
    case Role::SpeedCaption:
        return "Speed=";
    case Role::LuminanceCaption:
        return "LUM=";
    case Role::SpeedValue:
    case Role::LuminanceValue:
        return "1";
    case Role::ProgressCaption:
        return "Progress";
    case Role::DownloadButton:
        return "Download";
    default:
        return {};
    }
}

} // namespace ledsign::form
