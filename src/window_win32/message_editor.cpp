/*
 * Ties one RichEdit control to one form slot. The control is subclassed through HookControl, so
 * its messages pass through Handle first, which sends typed characters and pastes to the form
 * instead of the control. Edits the control makes by itself come back through Changed, which
 * reports the whole text and the caret. The form answers through Show, which sets m_showing while
 * it edits, so the change notifications its own edits raise are not reported back. The destructor
 * removes the hook again.
 */
#include "message_editor.h"

#include <commctrl.h>
#include <imm.h>
#include <richedit.h>

#include <algorithm>

#include "control_hooks.h"
#include "form/window_table.h"

namespace ledsign::window_win32 {

namespace {

std::string SignBytes(std::wstring_view text) {
    return signtext::SignBytesOf(text);
}

std::wstring Characters(std::string_view bytes) {
    return signtext::CharactersOf<wchar_t>(bytes);
}

} // namespace

MessageEditor::MessageEditor(HWND control, int slot, form::EditorForm& form, MessageBoxes& boxes)
    : m_control(control), m_slot(slot), m_form(form), m_boxes(boxes) {
    HookControl(m_control, HookProc, this);
}

MessageEditor::~MessageEditor() {
    UnhookControl(m_control);
}

std::string MessageEditor::SignText() const {
    // One more place than the length, for the terminator GetWindowTextW writes; the string is then
    // cut to the count actually copied.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(m_control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(m_control, text.data(), static_cast<int>(text.size()))));
    return SignBytes(text);
}

signtext::Selection MessageEditor::CurrentSelection() const {
    CHARRANGE selection{};
    ::SendMessageW(m_control, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&selection));
    // Both ends are held at zero or above before they become unsigned positions.
    return {static_cast<std::size_t>(std::max(0L, selection.cpMin)),
            static_cast<std::size_t>(std::max(0L, selection.cpMax))};
}

void MessageEditor::Show(std::string_view text, std::size_t caret) {
    // EM_REPLACESEL below raises the change notification, and Changed must not report the form's
    // own text back to the form.
    m_showing = true;
    const std::string current = SignText();
    if (current != text) {
        const signtext::TextChange change = signtext::ChangeBetween(current, text);
        // Only the span that differs is selected and replaced: a change starting at 2 with 1
        // removed selects positions 2 to 3, and the inserted characters take their place.
        CHARRANGE replaced{static_cast<LONG>(change.start),
                           static_cast<LONG>(change.start + change.removed)};
        ::SendMessageW(m_control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&replaced));
        ::SendMessageW(m_control, EM_REPLACESEL, TRUE,
                       reinterpret_cast<LPARAM>(Characters(change.inserted).c_str()));
    }
    // A caret past the end is held at the text's end: caret 9 in a 6-byte text gives 6.
    const auto position = static_cast<LONG>(std::min(caret, text.size()));
    const signtext::Selection selection = CurrentSelection();
    // The selection is set only when something is selected or the caret stands elsewhere.
    if (selection.start != selection.end || static_cast<LONG>(selection.start) != position) {
        CHARRANGE at{position, position};
        ::SendMessageW(m_control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&at));
    }
    m_showing = false;
}

void MessageEditor::Changed() {
    if (!m_showing) {
        // The caret reported is the start of the selection.
        m_form.TextEdited(m_slot, SignText(), CurrentSelection().start);
    }
}

void MessageEditor::FocusEntered() {
    if (m_slot == form::kLatinInputSlot) {
        // Single-byte alphanumeric input where an input method offers more.
        if (HIMC context = ::ImmGetContext(m_control)) {
            ::ImmSetOpenStatus(context, FALSE);
            ::ImmReleaseContext(m_control, context);
        }
    }
}

LRESULT MessageEditor::HookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                void* self) {
    auto* editor = static_cast<MessageEditor*>(self);
    // Nothing may leave through the system's code: an error ends this handler only and is
    // shown in the error box, and the program goes on.
    try {
        return editor->Handle(message, wParam, lParam);
    } catch (...) {
        try {
            // The inner try keeps a failure of the box itself from leaving through the system's
            // code too.
            editor->m_boxes.Show(::GetAncestor(window, GA_ROOT), form::CaughtErrorMessage());
        } catch (...) {
        }
    }
    return 0;
}

LRESULT MessageEditor::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_GETDLGCODE:
        // Tab moves on to the next control; the keys that type go to the control. The caret
        // stays where it was when the focus comes back.
        return (CallControl(m_control, message, wParam, lParam) | DLGC_WANTCHARS |
                DLGC_WANTARROWS) &
               ~(DLGC_WANTTAB | DLGC_WANTALLKEYS | DLGC_WANTMESSAGE | DLGC_HASSETSEL);
    case WM_CHAR: {
        const auto character = static_cast<char32_t>(wParam);
        // These fall through to the control, and the edit comes back through Changed.
        if (signtext::IsEditingCharacter(character)) {
            break; // Backspace and the control keys edit as usual
        }
        // The character is swallowed here; it reaches the text only when the form shows it.
        m_form.KeyTyped(m_slot, character, CurrentSelection());
        return 0;
    }
    case WM_KEYDOWN: {
        // The high bit of GetKeyState is set while the key is down.
        const bool control = (::GetKeyState(VK_CONTROL) & 0x8000) != 0;
        const bool shift = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
        const bool alt = (::GetKeyState(VK_MENU) & 0x8000) != 0;
        // The control pastes by itself on these keys; the paste goes to the form instead.
        if (!alt && ((control && wParam == 'V') || (shift && wParam == VK_INSERT))) {
            Paste();
            return 0;
        }
        break;
    }
    case WM_PASTE:
        Paste();
        return 0;
    default:
        break;
    }
    // Every message not answered above goes on to the control's own procedure.
    return CallControl(m_control, message, wParam, lParam);
}

void MessageEditor::Paste() {
    std::wstring pasted;
    if (::OpenClipboard(m_control)) {
        // Only Unicode text is taken; without it, or when the clipboard cannot be opened, the
        // paste stays empty.
        if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* text = static_cast<const wchar_t*>(::GlobalLock(data))) {
                pasted = text;
                ::GlobalUnlock(data);
            }
        }
        ::CloseClipboard();
    }
    // An empty paste is not reported to the form.
    if (!pasted.empty()) {
        m_form.TextPasted(m_slot, SignBytes(pasted), CurrentSelection());
    }
}

} // namespace ledsign::window_win32
