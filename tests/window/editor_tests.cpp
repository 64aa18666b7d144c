// Typing, pasting and the sliders: what reaches an editor, the 120-character limit, and the
// counters and value labels that follow.

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>

#include "window_fixture.h"

namespace windowtest {
namespace {

const char* const kCounters[] = {"Label22", "Label23", "Label51", "Label52",
                                 "Label53", "Label54", "Label55", "Label56"};

struct TypingCase {
    const char* what;
    QString typed;
    QString expected;
};

class TypingTest : public WindowTest, public testing::WithParamInterface<TypingCase> {};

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

TEST_P(TypingTest, PassesOnlySignCharactersInCapitals) {
    OpenWindow();
    SignEditor& editor = Editor("RichEdit3");
    Type(editor, GetParam().typed);
    EXPECT_EQ(editor.toPlainText(), GetParam().expected);
    EXPECT_EQ(Label("Label51").text(), QString::number(GetParam().expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TypingTest,
    testing::Values(TypingCase{"lower case", "hello", "HELLO"},
                    TypingCase{"the sign's punctuation", "~ '\"#$%&!()<>*,.;:+-=/?@09",
                               "~ '\"#$%&!()<>*,.;:+-=/?@09"},
                    TypingCase{"characters outside the set", "a[b_c{d`e\\f]g^h}i|j", "ABCDEFGHIJ"},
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
    QTest::keyClick(&editor, Qt::Key_Return);
    QTest::keyClick(&editor, Qt::Key_Enter);
    EXPECT_EQ(editor.toPlainText(), "BXC");
    EXPECT_EQ(Label("Label23").text(), "3");
    QTest::keyClick(&editor, Qt::Key_Tab);
    EXPECT_EQ(editor.toPlainText(), "BXC");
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

TEST_F(WindowTest, EveryChangeRewritesAllEightCounters) {
    OpenWindow();
    // Hidden slot 5 gets its text the way a recall writes it; typing in slot 3 must refresh
    // every counter, also one that shows something stale.
    Editor("RichEdit5").SetSignText("ABCD");
    EXPECT_EQ(Label("Label53").text(), "4");
    for (const char* counter : kCounters) {
        Label(counter).setText("stale");
    }
    QTest::keyClicks(&Editor("RichEdit3"), "xyz");
    const char* expected[] = {"0", "0", "3", "0", "4", "0", "0", "0"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Label(kCounters[i]).text(), expected[i]) << kCounters[i];
    }
}

struct PasteCase {
    const char* what;
    QString before; // already in the editor, the caret at its end
    QString pasted;
    QString expected;
};

class PasteTest : public WindowTest, public testing::WithParamInterface<PasteCase> {};

TEST_P(PasteTest, IsCleanedBeforeItIsCutToFit) {
    OpenWindow();
    SignEditor& editor = Editor("RichEdit1");
    QTest::keyClicks(&editor, GetParam().before);
    QApplication::clipboard()->setText(GetParam().pasted);
    QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor.toPlainText(), GetParam().expected);
    EXPECT_EQ(Label("Label22").text(), QString::number(GetParam().expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Clipboard, PasteTest,
    testing::Values(
        PasteCase{"mixed", "", "ab{c", "ABC"},
        PasteCase{"a run of characters outside the set", "", "A{{B", "AB"},
        PasteCase{"several lines", "", "one\r\ntwo\nthree", "ONETWOTHREE"},
        PasteCase{"wide characters", "", QString::fromUtf8("a中文b"), "AB"},
        // 117 characters leave room for 3: the cleaned "ABCD" is cut, not the raw "a{b".
        PasteCase{"into the last room", QString(117, QChar('x')), "a{b{c{d",
                  QString(117, QChar('X')) + "ABC"},
        PasteCase{"longer than an editor", "", QString(200, QChar('z')),
                  QString(120, QChar('Z'))}));

TEST_F(WindowTest, TextWrittenFromCodeIsCleanedAndCut) {
    OpenWindow();
    SignEditor& editor = Editor("RichEdit2");
    editor.setPlainText("ab{c\n" + QString(150, QChar('d')));
    EXPECT_EQ(editor.toPlainText(), "ABC" + QString(117, QChar('D')));
    EXPECT_EQ(Label("Label23").text(), "120");
}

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
    editor.PlaceCaret(0);
    commit(QStringLiteral("xyz"));
    EXPECT_EQ(editor.toPlainText(), "XY" + QString(118, QChar('Q')));
    EXPECT_EQ(Label("Label22").text(), "120");
}

struct SliderCase {
    const char* slider;
    const char* valueLabel;
    const char* untouchedLabel;
};

class SliderTest : public WindowTest, public testing::WithParamInterface<SliderCase> {};

TEST_P(SliderTest, ShowsItsPositionInItsOwnValueLabel) {
    OpenWindow();
    QSlider& slider = Slider(GetParam().slider);
    slider.setValue(7);
    EXPECT_EQ(Label(GetParam().valueLabel).text(), "7");
    EXPECT_EQ(Label(GetParam().untouchedLabel).text(), "1");
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_EQ(Label(GetParam().valueLabel).text(), "8");

    // Only a real change writes the label.
    Label(GetParam().valueLabel).setText("stale");
    slider.setValue(8);
    EXPECT_EQ(Label(GetParam().valueLabel).text(), "stale");
}

INSTANTIATE_TEST_SUITE_P(WiringTable, SliderTest,
                         testing::Values(SliderCase{"TrackBar2", "Label1", "Label26"},
                                         SliderCase{"TrackBar7", "Label57", "Label58"},
                                         SliderCase{"TrackBar1", "Label26", "Label1"},
                                         SliderCase{"TrackBar4", "Label6", "Label11"},
                                         SliderCase{"TrackBar5", "Label9", "Label4"},
                                         SliderCase{"TrackBar16", "Label66", "Label65"}));

} // namespace
} // namespace windowtest
