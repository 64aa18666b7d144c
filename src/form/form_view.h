#pragma once

#include <cstddef>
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

// The window as the form sees it: all a window implements to show the form, whatever its
// toolkit. Controls are named by their numbers (RichEdit1 ... RichEdit8, TrackBar1 ...
// TrackBar16, Label1 ... Label66, ComboBox1 ... ComboBox9). Texts of the editors are the
// sign's single bytes; every other text is UTF-8.
//
// The view raises the form's handlers as the toolkit raises events: an editor's change
// (RichEdit1Change) after every change of its text, also one written through this interface,
// nested in that write, but never for a write of the text it already holds; a slider's change
// (TrackBarNChange) after every change of its position, the same way; a list's change
// (ComboBoxNChange) only for the operator's choice, never for one made here.
class FormView {
public:
    virtual ~FormView() = default;

    // ---- Editors RichEdit1 ... RichEdit8
    virtual std::string EditorText(int editor) const = 0;
    virtual void SetEditorText(int editor, std::string_view text) = 0;
    // The caret as a character index (the start of a selection).
    virtual std::size_t EditorCaret(int editor) const = 0;
    // Puts the caret at `index`, kept within the text, with nothing selected.
    virtual void SetEditorCaret(int editor, std::size_t index) = 0;
    // The most characters the editor takes from the operator, however they arrive.
    virtual void SetEditorMaxLength(int editor, std::size_t length) = 0;

    // ---- Sliders TrackBar1 ... TrackBar16: positions 1 to 9; one set from outside that
    // range is brought to the nearer end.
    virtual int SliderPosition(int slider) const = 0;
    virtual void SetSliderPosition(int slider, int position) = 0;

    virtual void SetLabelCaption(int label, std::string_view caption) = 0;

    // ---- Drop-down lists ComboBox1 ... ComboBox9: the chosen item's index, -1 for none.
    virtual int ItemIndex(int list) const = 0;
    virtual void SetItemIndex(int list, int index) = 0;

    // History lists ComboBox1 ... ComboBox8 show the form's HistoryItems, each as
    // ShownHistoryItem gives it; the view keeps its items in step with these calls.
    virtual void HistoryItemAboutToBeInserted(int list) = 0; // at position 0
    virtual void HistoryItemInserted(int list) = 0;
    virtual void HistoryListsAboutToBeReset() = 0; // all eight
    virtual void HistoryListsReset() = 0;

    // ---- The progress display: Label21 (shown at once, not at the next repaint) and
    // ProgressBar1.
    virtual void SetProgressCaption(std::string_view caption) = 0;
    virtual void SetProgressMaximum(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;

    // ---- The window as a whole
    // A disabled window takes no input, from any of its controls.
    virtual void SetWindowEnabled(bool enabled) = 0;
    // Timer1, whose ticks run Timer1Timer every 500 ms; enabling starts the interval anew.
    virtual void SetIdleTimerEnabled(bool enabled) = 0;
    // A modal box with one OK button; returns once it has been dismissed.
    virtual void ShowMessage(const Message& message) = 0;
    // Nobody is at the screen any more: the boxes that are up and every later one close by
    // themselves as if OK were pressed, their texts kept where the platform keeps such text.
    virtual void StopWaitingForOperator() = 0;
    // Lets the window repaint and take events while the download waits for an echo.
    virtual void ProcessEvents() = 0;
    // The echo wait's pause of 50 ms.
    virtual void SleepStallPeriod() = 0;
    // Closes the window as the operator's close button does (the form's FormClose decides).
    virtual void CloseWindow() = 0;
};

} // namespace ledsign::form