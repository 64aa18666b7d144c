#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <QPlainTextEdit>

#include "signtext/editor_text.h"

namespace ledsign::window {

// A message editor: plain text of the sign's single bytes that wraps at its width. It reports
// what the operator does and shows what it is told: a typed character and text that arrives
// whole (a paste, a drop, an input method's commit) go to the form without entering the text,
// and the form's answer comes back through Show; the editing keys (Backspace, Delete, cut,
// undo, ...) edit the text here, which is then reported as it stands.
class SignEditor final : public QPlainTextEdit {
    Q_OBJECT

public:
    using KeyTyped = std::function<void(char32_t character, signtext::Selection selection)>;
    using TextPasted = std::function<void(std::string_view text, signtext::Selection selection)>;
    using TextEdited = std::function<void(std::string_view text, std::size_t caret)>;

    explicit SignEditor(QWidget* parent = nullptr);

    void OnKeyTyped(KeyTyped report) { m_keyTyped = std::move(report); }
    void OnTextPasted(TextPasted report) { m_textPasted = std::move(report); }
    void OnTextEdited(TextEdited report) { m_textEdited = std::move(report); }

    // Holds `text` with the caret at `caret` and nothing selected; a text it holds already is
    // left as it is. Only what differs is replaced, so the editor keeps its undo and its
    // scrolling. Nothing of it is reported.
    void Show(std::string_view text, std::size_t caret);

    std::string SignText() const;
    signtext::Selection CurrentSelection() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void ReportEdit();

    KeyTyped m_keyTyped;
    TextPasted m_textPasted;
    TextEdited m_textEdited;
    bool m_showing = false;
};

} // namespace ledsign::window
