#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <QPlainTextEdit>
#include <QString>

#include "signtext/editor_text.h"

namespace ledsign::window {

// The editors hold the sign's single-byte text. A character above U+00FF has no byte; it
// becomes 0x00, which the sign cannot show, so the clean-up drops it while every other
// character keeps its index.
std::string ToSignBytes(const QString& text);
QString FromSignBytes(std::string_view bytes);

// A message editor: plain text of single bytes that wraps at its width, at most MaxLength()
// characters. Typed characters pass the key filter, text that arrives whole (a paste, an input
// method's commit) the paste filter, and the usual editing keys edit as in any editor. Enter
// and Tab insert nothing.
class SignEditor final : public QPlainTextEdit {
    Q_OBJECT

public:
    // Gets every typed character as a byte and may replace it; 0 discards the keystroke.
    using KeyFilter = std::function<void(char& key)>;
    // Gets text that arrives whole and the room left for it; gives what goes in.
    using PasteFilter = std::function<std::string(std::string_view text, std::size_t room)>;

    explicit SignEditor(QWidget* parent = nullptr);

    void SetKeyFilter(KeyFilter filter);
    void SetPasteFilter(PasteFilter filter);

    // The most characters the editor takes, however they arrive.
    void SetMaxLength(std::size_t maxLength) { m_maxLength = maxLength; }
    std::size_t MaxLength() const { return m_maxLength; }

    std::string SignText() const;
    // Writes the text unless the editor already holds it, so an equal write raises no change.
    void SetSignText(std::string_view text);

    // The start of the selection, as a character index.
    std::size_t CaretIndex() const;
    // Puts the caret at `index` (kept within the text) with nothing selected.
    void PlaceCaret(std::size_t index);

signals:
    void Entered();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // How many characters may still go in; a selection that would be replaced counts as room.
    std::size_t Room() const;
    // What of `text` goes in where `room` characters are left.
    std::string Filtered(const QString& text, std::size_t room) const;

    KeyFilter m_keyFilter;
    PasteFilter m_pasteFilter;
    std::size_t m_maxLength = signtext::kMaxMessageLength;
};

} // namespace ledsign::window
