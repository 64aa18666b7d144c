/*
 * Wraps a plain-text editor so the form decides what typed and pasted text does: key presses with
 * text, input-method commits and mime insertions become sign bytes handed to the callbacks without
 * touching the document, while editing keys change the document and textChanged reports the
 * result. Show writes the form's answer back over only the differing span, with m_showing
 * silencing that report.
 */
#include "sign_editor.h"

#include <algorithm>
#include <utility>

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>

namespace ledsign::window {

namespace {

std::string SignBytes(const QString& text) {
    return signtext::SignBytesOf(
        std::u16string_view(QStringView(text).utf16(), static_cast<std::size_t>(text.size())));
}

QString Characters(std::string_view bytes) {
    return QString::fromStdU16String(signtext::CharactersOf<char16_t>(bytes));
}

} // namespace

SignEditor::SignEditor(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves the focus instead of entering a tab character.
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, &SignEditor::ReportEdit);
}

std::string SignEditor::SignText() const {
    // The raw text: toPlainText() would turn a no-break space (0xA0) into a space, which the
    // sign can show, so a byte outside the set would pass the clean-up as a space.
    return SignBytes(document()->toRawText());
}

signtext::Selection SignEditor::CurrentSelection() const {
    const QTextCursor cursor = textCursor();
    return {static_cast<std::size_t>(cursor.selectionStart()),
            static_cast<std::size_t>(cursor.selectionEnd())};
}

void SignEditor::Show(std::string_view text, std::size_t caret) {
    m_showing = true;
    const std::string current = SignText();
    if (current != text) {
        const signtext::TextChange change = signtext::ChangeBetween(current, text);
        QTextCursor edit(document());
        // E.g. start 2, removed 1, inserted "X": characters 2 to 3 are selected and replaced by X,
        // the rest untouched.
        edit.setPosition(static_cast<int>(change.start));
        edit.setPosition(static_cast<int>(change.start + change.removed), QTextCursor::KeepAnchor);
        edit.insertText(Characters(change.inserted));
    }
    QTextCursor cursor = textCursor();
    // A caret past the end is clamped to the text's length, e.g. caret 10 with a 4-byte text puts
    // it at 4.
    const int position = static_cast<int>(std::min(caret, text.size()));
    if (cursor.position() != position || cursor.hasSelection()) {
        cursor.setPosition(position);
        setTextCursor(cursor);
    }
    m_showing = false;
}

void SignEditor::ReportEdit() {
    // Edits made while Show runs, or with no listener set, go unreported.
    if (!m_showing && m_textEdited) {
        m_textEdited(SignText(), CurrentSelection().start);
    }
}

void SignEditor::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    // Shortcuts (Ctrl+C, Ctrl+V, Ctrl+Z, ...), keys without text and the editing keys edit here.
    if (text.isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) ||
        signtext::IsEditingCharacter(text.front().unicode())) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // Accepted without the base class, so the character never enters the document; each UCS-4
    // character is reported with the same selection.
    event->accept();
    for (const char32_t character : text.toUcs4()) {
        if (m_keyTyped) {
            m_keyTyped(character, CurrentSelection());
        }
    }
}

void SignEditor::inputMethodEvent(QInputMethodEvent* event) {
    if (event->commitString().isEmpty()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // Committed text arrives whole, like a paste, over the text it replaces.
    signtext::Selection replaced = CurrentSelection();
    // A commit that replaces text around the caret gives its range relative to the caret, e.g.
    // caret 5, start -2, length 2 gives 3 to 5.
    if (event->replacementLength() > 0) {
        const auto start = static_cast<std::size_t>(
            std::max(0, textCursor().position() + event->replacementStart()));
        replaced = {start, start + static_cast<std::size_t>(event->replacementLength())};
    }
    if (m_textPasted) {
        m_textPasted(SignBytes(event->commitString()), replaced);
    }
    // What the input method still composes, without the commit.
    QInputMethodEvent composing(event->preeditString(), event->attributes());
    // The base class never sees the commit, only the composition.
    QPlainTextEdit::inputMethodEvent(&composing);
    event->accept();
}

bool SignEditor::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasText();
}

void SignEditor::insertFromMimeData(const QMimeData* source) {
    // Text from a drop or paste goes to the form instead of the document; other data is ignored.
    if (source->hasText() && m_textPasted) {
        m_textPasted(SignBytes(source->text()), CurrentSelection());
    }
}

} // namespace ledsign::window
