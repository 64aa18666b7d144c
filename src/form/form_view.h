#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ledsign::form {

enum class MessageKind {
    Operator,  // the download's and the encoder's messages: no icon, one OK button
    PortError, // the serial port's box, with its own caption
    Error,     // something went wrong that the operator must know: error icon, one OK button
};

// A modal message: its text and the caption of its box, UTF-8.
struct Message {
    MessageKind kind = MessageKind::Operator;
    std::string text;
    std::string caption;
};

// A slot's two levels, each on a slider from 1 to 9 with its value beside it.
enum class Level { Speed, Luminance };

// A history list as the form shows it: its entries, newest first and the clear item last, and
// the one its closed part shows (-1 for none). Within one generation a list only grows at its
// top; anything else (the start's load, the clear item) comes as a new generation.
struct HistoryList {
    // The form's own, unchanged until the form shows this list again. A list shows each entry
    // as ShownHistoryItem gives it.
    std::span<const std::string> entries;
    std::uint64_t generation = 0;
    int shown = -1;
};

// The progress display: its caption and the bar.
struct Progress {
    std::string_view caption;
    int position = 0;
    int maximum = 100;
};

// The window as the form sees it: all a window implements to show the form, whatever its
// toolkit. The form pushes its state here; a view applies it as often as it comes with the same
// result, and never reports its own writes as the operator's doing. What the operator does
// goes to the form's handlers (EditorForm), named by slot and role.
//
// Slots run from 1 to 8; a view shows the slots it has controls for and nothing of the others.
// Texts of the editors are the sign's single bytes; every other text is UTF-8.
class FormView {
public:
    virtual ~FormView() = default;

    // A slot's message editor holds `text`, with the caret at `caret` and nothing selected.
    virtual void ShowText(int slot, std::string_view text, std::size_t caret) = 0;
    // A slot's counter shows how many characters its text has.
    virtual void ShowCounter(int slot, std::size_t count) = 0;
    // A slot's slider of `level` stands at `position`, 1 to 9, and its value shows that number.
    virtual void ShowLevel(int slot, Level level, int position) = 0;
    virtual void ShowHistory(int slot, const HistoryList& list) = 0;
    // The port chooser shows port 1 to 4.
    virtual void ShowPort(int port) = 0;
    // Shown at once, not at the next repaint: the download does not return to the event loop
    // between two of them.
    virtual void ShowProgress(const Progress& progress) = 0;
    // A window whose input is off takes none, from any of its controls.
    virtual void EnableInput(bool enabled) = 0;
    // The idle timer, whose ticks go to IdleTick every 500 ms; started, its interval starts anew.
    virtual void RunIdleTimer(bool running) = 0;
    // A modal box with one OK button; returns once it has been dismissed.
    virtual void ShowMessage(const Message& message) = 0;
    // Nobody is at the screen any more: the boxes that are up and every later one close by
    // themselves as if OK were pressed, their texts kept where the platform keeps such text.
    virtual void StopWaitingForOperator() = 0;
    // Lets the window repaint and take events while the download waits for an echo.
    virtual void ProcessEvents() = 0;
    // The echo wait's pause of 50 ms.
    virtual void SleepStallPeriod() = 0;
    // Closes the window as the operator's close button does (the form's CloseAsked decides).
    virtual void CloseWindow() = 0;
};

} // namespace ledsign::form
