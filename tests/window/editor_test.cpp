// The Qt message editor: typed keys and pasted or committed text reach the form's filters as
// the sign's single bytes, the editing keys edit, and the 120-character limit holds however
// the text arrives. (What the filters and the clean-up do is the form's, tested there.)

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>

#include "window_fixture.h"

namespace ledsign::window_test {
namespace {

struct TypingCase {
    const char* what;
    QString typed;
    QString expected;
};

class EditorTypingTest : public WindowTest, public testing::WithParamInterface<TypingCase> {};

// Types `text` key by key; characters beyond ASCII arrive as a keyboard layout would send them,
// as text without a key code of their own.
void Type(QWidget& widget, const QString& text) {
    for (const QChar character : text) {
        if (character.unicode() < 0x80) {
            QTest::keyClick(&widget, static_cast<char>(character.unicode()));
        } else {
            QTest::sendKeyEvent(QTest::Click, &widget, Qt::Key_unknown, QString(character),
                                Qt::NoModifier);
        }
    }
}

TEST_P(EditorTypingTest, PassesOnlySignCharactersInCapitals) {
    OpenWindow();
    SignEditor& editor = Editor("RichEdit3");
    Type(editor, GetParam().typed);
    EXPECT_EQ(editor.toPlainText(), GetParam().expected);
    EXPECT_EQ(Label("Label51").text(), QString::number(GetParam().expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EditorTypingTest,
    testing::Values(TypingCase{"through the key filter", "hello{", "HELLO"},
                    TypingCase{"Latin-1 letters", QString::fromUtf8("aé£ÿb"), "AB"},
                    TypingCase{"beyond Latin-1", QString::fromUtf8("a中b文"), "AB"}));

TEST_F(WindowTest, EditingKeysEditAndEnterAndTabInsertNothing) {
    OpenWindow();
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    SignEditor& editor = Editor("RichEdit2");
    editor.setFocus();
    QTest::keyClicks(&editor, "abcd");
    QTest::keyClick(&editor, Qt::Key_Backspace);
    EXPECT_EQ(editor.toPlainText(), "ABC");
    QTest::keyClick(&editor, Qt::Key_Home);
    QTest::keyClick(&editor, Qt::Key_Delete);
    EXPECT_EQ(editor.toPlainText(), "BC");
    QTest::keyClick(&editor, Qt::Key_End);
    QTest::keyClick(&editor, Qt::Key_Left);
    QTest::keyClicks(&editor, "x");
    EXPECT_EQ(editor.toPlainText(), "BXC");
    // A key the filter drops never reaches the text, so the caret stays where it was.
    QTest::keyClicks(&editor, "{y");
    EXPECT_EQ(editor.toPlainText(), "BXYC");
    QTest::keyClick(&editor, Qt::Key_Return);
    QTest::keyClick(&editor, Qt::Key_Enter);
    EXPECT_EQ(editor.toPlainText(), "BXYC");
    EXPECT_EQ(Label("Label23").text(), "4");
    QTest::keyClick(&editor, Qt::Key_Tab);
    EXPECT_EQ(editor.toPlainText(), "BXYC");
    EXPECT_NE(QApplication::focusWidget(), &editor);
}

TEST_F(WindowTest, EditorTakesAtMost120Characters) {
    OpenWindow();
    SignEditor& editor = Editor("RichEdit4");
    QTest::keyClicks(&editor, QString(130, QChar('a')));
    EXPECT_EQ(editor.toPlainText(), QString(120, QChar('A')));
    EXPECT_EQ(Label("Label52").text(), "120");

    // A full editor still takes a character that replaces a selection.
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(0);
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
    QTest::keyClicks(&editor, "bcde");
    EXPECT_EQ(editor.toPlainText(), "BCD" + QString(117, QChar('A')));
    EXPECT_EQ(Label("Label52").text(), "120");
}

struct PasteCase {
    const char* what;
    QString before; // already in the editor, the caret at its end
    QString pasted;
    QString expected;
};

class EditorPasteTest : public WindowTest, public testing::WithParamInterface<PasteCase> {};

TEST_P(EditorPasteTest, IsCleanedBeforeItIsCutToFit) {
    OpenWindow();
    SignEditor& editor = Editor("RichEdit1");
    QTest::keyClicks(&editor, GetParam().before);
    QApplication::clipboard()->setText(GetParam().pasted);
    QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor.toPlainText(), GetParam().expected);
    EXPECT_EQ(Label("Label22").text(), QString::number(GetParam().expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Clipboard, EditorPasteTest,
    testing::Values(PasteCase{"wide characters", "", QString::fromUtf8("a中文b"), "AB"},
                    // 117 characters leave room for 3: the cleaned "ABCD" is cut, not "a{b".
                    PasteCase{"into the last room", QString(117, QChar('x')), "a{b{c{d",
                              QString(117, QChar('X')) + "ABC"}));

// Text committed by an input method takes no key press, so it meets no key filter: it is cleaned
// like a paste and cut where it goes in, never by pushing the editor's own text out at its end.
TEST_F(WindowTest, InputMethodTextIsCleanedAndCutAtTheInsertion) {
    OpenWindow();
    SignEditor& editor = Editor("RichEdit1");
    const auto commit = [&editor](const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QCoreApplication::sendEvent(&editor, &event);
    };
    commit(QStringLiteral("a{b"));
    EXPECT_EQ(editor.toPlainText(), "AB");

    editor.setPlainText(QString(118, QChar('Q')));
    QTextCursor atStart = editor.textCursor();
    atStart.setPosition(0);
    editor.setTextCursor(atStart);
    commit(QStringLiteral("xyz"));
    EXPECT_EQ(editor.toPlainText(), "XY" + QString(118, QChar('Q')));
    EXPECT_EQ(Label("Label22").text(), "120");
}

// The editor hands the form its raw text: a no-break space (0xA0) stays what it is, a byte
// the sign cannot show, and is dropped, never taken for a space.
TEST_F(WindowTest, NoBreakSpaceReachesTheFormAsItIs) {
    OpenWindow();
    Editor("RichEdit3").setPlainText(QString::fromUtf8("A\u00A0B"));
    EXPECT_EQ(Editor("RichEdit3").toPlainText(), "AB"); // not "A B"
    EXPECT_EQ(Label("Label51").text(), "2");
}

} // namespace
} // namespace ledsign::window_test