#include "signtext/editor_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "expected_charset.h"

namespace ledsign::signtext {
namespace {

TEST(FilterTypedKey, CapitalisesLettersAndDiscardsOutsidersForEveryByteValue) {
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        const int upper = (value >= 0x61 && value <= 0x7A) ? value - 0x20 : value;
        const bool accepted = test::ExpectedSignCode(static_cast<char>(upper)).has_value();
        const int expected = accepted ? upper : 0;
        EXPECT_EQ(static_cast<unsigned char>(FilterTypedKey(static_cast<char>(value))), expected);
    }
}

TEST(FilterTypedKey, DropsEveryCharacterBeyondOneByte) {
    for (const char32_t key : {U'\u0100', U'\u4E2D', U'\uFFFD', U'\U0001F600', char32_t{0xD83D}}) {
        EXPECT_EQ(FilterTypedKey(key), 0) << static_cast<unsigned>(key);
    }
}

TEST(IsEditingCharacter, ControlCharactersButLineBreaksAndTab) {
    for (char32_t character = 0; character < 0x100; ++character) {
        const bool editing =
            (character < 0x20 && character != U'\r' && character != U'\n' && character != U'\t') ||
            character == 0x7F;
        EXPECT_EQ(IsEditingCharacter(character), editing) << static_cast<unsigned>(character);
    }
    EXPECT_FALSE(IsEditingCharacter(U'\u4E2D'));
}

TEST(FilterTypedKey, NamedKeys) {
    struct Case {
        int key;
        char expected;
    };
    const Case cases[] = {
        {'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'~', '~'}, {' ', ' '},
        {'@', '@'}, {'0', '0'}, {'[', 0},   {'_', 0},   {'{', 0},
        {'`', 0},   {'|', 0},   {'\\', 0},  {0x08, 0}, // Backspace
        {0x0D, 0},  {0x09, 0},  {0x80, 0},  {0xFF, 0},  {0x00, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(FilterTypedKey(static_cast<char>(c.key)), c.expected);
    }
}

TEST(CleanEditorText, Cases) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t caret;
        std::size_t maxLength;
        std::string expected;
        bool changed;
        std::size_t expectedCaret;
    };
    const Case cases[] = {
        {"pasted a b { c", "ab{c", 4, 120, "ABC", true, 3},
        {"outsiders in a row", "A{{B", 4, 120, "AB", true, 2},
        {"line breaks", "ONE\r\nTWO\nTHREE\r", 0, 120, "ONETWOTHREE", true, 0},
        {"caret keeps its index", "{{ABCD", 4, 120, "ABCD", true, 4},
        {"caret behind the removed text", "a[b]cd", 3, 120, "ABCD", true, 3},
        {"clean text is not written", "HELLO 1", 5, 120, "HELLO 1", false, 5},
        {"empty text", "", 0, 120, "", false, 0},
        {"only outsiders", "{}[]_`\x01\x7F", 8, 120, "", true, 0},
        {"double-byte characters", "\xC4\xE3\xBA\xC3OK", 6, 120, "OK", true, 2},
        {"embedded zero byte", std::string("A\0B", 3), 3, 120, "AB", true, 2},
        {"cut to the limit", std::string(130, 'a'), 130, 120, std::string(120, 'A'), true, 120},
        {"full and clean", std::string(120, 'Z'), 120, 120, std::string(120, 'Z'), false, 120},
        {"cut after dropping", "{a{b{c{d", 8, 3, "ABC", true, 3},
        {"other limit", "abcdefg", 2, 5, "ABCDE", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CleanedText cleaned = CleanEditorText(c.text, c.caret, c.maxLength);
        EXPECT_EQ(cleaned.text, c.expected);
        EXPECT_EQ(cleaned.changed, c.changed);
        EXPECT_EQ(cleaned.caret, c.expectedCaret);

        // The write-back raises the change handler again; that run must find nothing to do.
        const CleanedText again = CleanEditorText(cleaned.text, cleaned.caret, c.maxLength);
        EXPECT_EQ(again.text, cleaned.text);
        EXPECT_FALSE(again.changed);
        EXPECT_EQ(again.caret, cleaned.caret);
    }
}

TEST(CleanEditorText, DefaultLimitIsTheEditorsLimit) {
    EXPECT_EQ(CleanEditorText(std::string(121, 'A'), 0).text.size(), kMaxMessageLength);
    EXPECT_EQ(kMaxMessageLength, 120U);
}

TEST(CleanPastedText, CleansThenCutsToTheRoomLeft) {
    struct Case {
        std::string pasted;
        std::size_t room;
        std::string expected;
    };
    const Case cases[] = {
        {"ab{c", 120, "ABC"}, {"abcdef", 3, "ABC"},
        {"{{{a", 1, "A"}, // cut after cleaning
        {"abc", 0, ""},       {"LINE\r\nTWO", 120, "LINETWO"},
        {"", 5, ""},          {std::string(200, 'q'), 120, std::string(120, 'Q')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pasted);
        EXPECT_EQ(CleanPastedText(c.pasted, c.room), c.expected);
    }
}

struct TypingCase {
    const char* name;
    std::string text;
    Selection selection;
    char32_t typed;
    std::optional<EditedText> expected;
};

TEST(TypeCharacter, ReplacesTheSelectionWhileThereIsRoom) {
    const std::string full(120, 'A');
    const TypingCase cases[] = {
        {"at the caret", "AC", {1, 1}, U'b', EditedText{"ABC", 2}},
        {"over a selection", "ABCD", {1, 3}, U'x', EditedText{"AXD", 2}},
        {"over a selection made backwards", "ABCD", {3, 1}, U'x', EditedText{"AXD", 2}},
        {"a selection past the end", "AB", {1, 9}, U'x', EditedText{"AX", 2}},
        {"dropped by the filter", "AB", {0, 2}, U'{', std::nullopt},
        {"beyond one byte", "AB", {0, 0}, U'\u4E2D', std::nullopt},
        {"Enter", "AB", {2, 2}, U'\r', std::nullopt},
        {"a full editor", full, {120, 120}, U'a', std::nullopt},
        {"a full editor over a selection", full, {0, 1}, U'b', EditedText{"B" + full.substr(1), 1}},
    };
    for (const TypingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<EditedText> typed = TypeCharacter(c.text, c.selection, c.typed);
        ASSERT_EQ(typed.has_value(), c.expected.has_value());
        if (typed) {
            EXPECT_EQ(typed->text, c.expected->text);
            EXPECT_EQ(typed->caret, c.expected->caret);
        }
    }
}

TEST(PasteText, CleansThenCutsToTheRoomTheSelectionLeaves) {
    struct Case {
        std::string text;
        Selection selection;
        std::string pasted;
        std::string expected;
        std::size_t caret;
    };
    const Case cases[] = {
        {"AD", {1, 1}, "b{c", "ABCD", 3},
        {std::string(118, 'X'), {118, 118}, "a{b{c", std::string(118, 'X') + "AB", 120},
        {std::string(120, 'X'), {0, 3}, "abcd", "ABC" + std::string(117, 'X'), 3},
        {"ABC", {0, 3}, "{}", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pasted);
        const EditedText pasted = PasteText(c.text, c.selection, c.pasted);
        EXPECT_EQ(pasted.text, c.expected);
        EXPECT_EQ(pasted.caret, c.caret);
    }
}

TEST(ChangeBetween, IsOneReplacementThatTurnsOneTextIntoTheOther) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"", "ABC"},        {"ABC", ""},    {"ABC", "ABXC"}, {"ABXC", "ABC"},
        {"AAAA", "AAA"}, {"HELLO", "HALLO"}, {"ABC", "XYZ"}, {"ABAB", "AB"},  {"ABC", "ABC"},
    };
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(before + " -> " + after);
        const TextChange change = ChangeBetween(before, after);
        std::string applied = before;
        applied.replace(change.start, change.removed, change.inserted);
        EXPECT_EQ(applied, after);
        if (before == after) {
            EXPECT_EQ(change.removed, 0u);
            EXPECT_TRUE(change.inserted.empty());
        }
    }
    const TextChange typed = ChangeBetween("HELO", "HELLO");
    EXPECT_EQ(typed.removed, 0u);
    EXPECT_EQ(typed.inserted, "L");
}

TEST(SignBytes, EachCharacterIsItsByteAndOneBeyondIsZero) {
    const std::u16string characters = u"A\u00E9\u00FF\u0100\u4E2DB";
    const std::string bytes = SignBytesOf(std::u16string_view(characters));
    EXPECT_EQ(bytes, std::string("A\xE9\xFF\0\0B", 6));
    EXPECT_EQ(CharactersOf<char16_t>("A\xE9\xFF"), u"A\u00E9\u00FF");
}

} // namespace
} // namespace ledsign::signtext
