#include "sign_editor.h"

#include <algorithm>
#include <utility>

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>

namespace ledsign::window {

std::string ToSignBytes(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        bytes.push_back(code > 0xFF ? '\0' : static_cast<char>(code));
    }
    return bytes;
}

QString FromSignBytes(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

namespace {

// Keys that edit rather than type: shortcuts (Ctrl+C, Ctrl+V, Ctrl+Z, ...) and the control
// characters that Backspace, Delete and Escape produce. They go to the editor unfiltered.
bool IsEditingKey(const QKeyEvent& event) {
    if (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
        return true;
    }
    const char16_t first = event.text().front().unicode();
    return first < 0x20 || first == 0x7F;
}

} // namespace

SignEditor::SignEditor(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
}

void SignEditor::SetKeyFilter(KeyFilter filter) {
    m_keyFilter = std::move(filter);
}

void SignEditor::SetPasteFilter(PasteFilter filter) {
    m_pasteFilter = std::move(filter);
}

std::string SignEditor::SignText() const {
    // The raw text: toPlainText() would turn a no-break space (0xA0) into a space, which the
    // sign can show, so a byte outside the set would pass the clean-up as a space.
    return ToSignBytes(document()->toRawText());
}

void SignEditor::SetSignText(std::string_view text) {
    if (SignText() == text) {
        return;
    }
    setPlainText(FromSignBytes(text));
}

std::size_t SignEditor::CaretIndex() const {
    return static_cast<std::size_t>(textCursor().selectionStart());
}

void SignEditor::PlaceCaret(std::size_t index) {
    QTextCursor cursor = textCursor();
    const auto length = static_cast<std::size_t>(document()->characterCount() - 1);
    const int position = static_cast<int>(std::min(index, length));
    if (cursor.position() == position && !cursor.hasSelection()) {
        return;
    }
    cursor.setPosition(position);
    setTextCursor(cursor);
}

void SignEditor::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept(); // a message is one line
        return;
    }
    if (event->text().isEmpty() || IsEditingKey(*event)) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    std::string accepted;
    for (const QChar character : event->text()) {
        if (character.unicode() > 0xFF) {
            continue; // no single-byte character at all
        }
        char key = static_cast<char>(character.unicode());
        if (m_keyFilter) {
            m_keyFilter(key);
        }
        if (key != 0) {
            accepted.push_back(key);
        }
    }
    accepted.resize(std::min(accepted.size(), Room()));
    if (!accepted.empty()) {
        insertPlainText(FromSignBytes(accepted));
    }
}

void SignEditor::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    emit Entered();
}

void SignEditor::inputMethodEvent(QInputMethodEvent* event) {
    if (event->commitString().isEmpty()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // Committed text is treated like pasted text, within the room left at the insertion, so
    // what the editor already holds is never pushed out at its end.
    const auto replaced = static_cast<std::size_t>(std::max(0, event->replacementLength()));
    const std::string accepted = Filtered(event->commitString(), Room() + replaced);
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(FromSignBytes(accepted), event->replacementStart(),
                             event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&filtered);
    event->accept();
}

bool SignEditor::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasText();
}

void SignEditor::insertFromMimeData(const QMimeData* source) {
    if (!source->hasText()) {
        return;
    }
    insertPlainText(FromSignBytes(Filtered(source->text(), Room())));
}

std::string SignEditor::Filtered(const QString& text, std::size_t room) const {
    std::string bytes = ToSignBytes(text);
    if (m_pasteFilter) {
        return m_pasteFilter(bytes, room);
    }
    bytes.resize(std::min(bytes.size(), room));
    return bytes;
}

std::size_t SignEditor::Room() const {
    const QTextCursor cursor = textCursor();
    const auto length = static_cast<std::size_t>(document()->characterCount() - 1);
    const auto selected = static_cast<std::size_t>(cursor.selectionEnd() - cursor.selectionStart());
    const std::size_t kept = length - selected;
    return kept >= m_maxLength ? 0 : m_maxLength - kept;
}

} // namespace ledsign::window
