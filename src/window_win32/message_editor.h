#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "form/form.h"
#include "message_boxes.h"

namespace ledsign::window_win32 {

// A slot's message editor, a RichEdit control of plain text: it reports what the operator
// does to the form and shows what the form answers. A typed character and a paste go to the
// form without entering the text; the editing keys (Backspace, Delete, cut, undo, ...) edit
// the text in the control, which is then reported as it stands.
class MessageEditor final {
public:
    MessageEditor(HWND control, int slot, form::EditorForm& form, MessageBoxes& boxes);
    ~MessageEditor();
    MessageEditor(const MessageEditor&) = delete;
    MessageEditor& operator=(const MessageEditor&) = delete;

    // Holds `text` with the caret at `caret` and nothing selected; a text it holds already is
    // left as it is. Only what differs is replaced, so the control keeps its undo and its
    // scrolling. Nothing of it is reported.
    void Show(std::string_view text, std::size_t caret);

    // The control's notifications to the window (WM_COMMAND): its text changed, it got the
    // focus.
    void Changed();
    void FocusEntered();

private:
    static LRESULT HookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, void* self);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void Paste();
    std::string SignText() const;
    signtext::Selection CurrentSelection() const;

    HWND m_control;
    int m_slot;
    form::EditorForm& m_form;
    MessageBoxes& m_boxes;
    bool m_showing = false;
};

} // namespace ledsign::window_win32
