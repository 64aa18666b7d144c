// The form from start to end on the scripted line: the start and stop order and its error
// paths, the editors' key filter and clean-up with the counters, the sliders' value labels,
// and a close asked for by a termination signal.

#include <stdexcept>

#include "form_fixture.h"

namespace ledsign::form_test {
namespace {

std::vector<std::string> StartLog(const std::vector<std::string>& afterPort) {
    std::vector<std::string> log{"port 1"};
    log.insert(log.end(), afterPort.begin(), afterPort.end());
    for (int slot = 1; slot <= 8; ++slot) {
        log.push_back("history " + std::to_string(slot));
    }
    log.emplace_back("timer on");
    return log;
}

// ---- Start and stop -------------------------------------------------------------------------

TEST_F(FormTest, StartShowsTheFormOpensCom1LoadsTheHistoriesThenStartsTheIdleByte) {
    WriteFileBytes(HistoryFile(1), "HELLO-59\r\nWORLD-12\r\n");
    Start();

    EXPECT_EQ(view.log, StartLog({}));
    EXPECT_EQ(line->openedPorts, std::vector<int>{1});
    EXPECT_TRUE(line->IsOpen());
    EXPECT_EQ(view.Items(1), (std::vector<std::string>{"HELLO-59", "WORLD-12", kClearItem}));
    for (int slot = 1; slot <= 8; ++slot) {
        if (slot > 1) {
            EXPECT_EQ(view.Items(slot), std::vector<std::string>{kClearItem}) << slot;
        }
        EXPECT_EQ(view.slots[slot].shown, 0) << slot;
        // Nothing is recalled until the operator picks an item.
        EXPECT_EQ(view.Text(slot), "") << slot;
        EXPECT_EQ(view.slots[slot].counterWrites, 1) << slot;
        EXPECT_EQ(view.slots[slot].levelWrites, (std::array<int, 2>{1, 1})) << slot;
        EXPECT_EQ(view.SpeedOf(slot), 1) << slot;
        EXPECT_EQ(view.LuminanceOf(slot), 1) << slot;
    }
    EXPECT_EQ(view.port, 1);
    EXPECT_EQ(view.progressCaption, "Progress");
    EXPECT_EQ(view.progressPosition, 0);
    EXPECT_EQ(view.progressMaximum, 100);
    EXPECT_TRUE(view.messages.empty());

    view.Tick();
    EXPECT_EQ(line->written, std::vector<std::uint8_t>{0xAA});
}

TEST_F(FormTest, StartWithoutCom1ShowsThePortBoxBeforeTheHistoriesAndGoesOn) {
    m_refusedPorts = {1};
    testing::internal::CaptureStderr();
    Start();
    // The box says only that the port failed; standard error says why.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ledsign-editor: com1 (COM1): not a terminal\n");

    EXPECT_EQ(view.log, StartLog({"message COM err,try again!!"}));
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].message.kind, form::MessageKind::PortError);
    EXPECT_EQ(view.messages[0].message.caption, "Comm Error");
    EXPECT_EQ(view.port, 1); // com1 stays chosen
    EXPECT_FALSE(line->IsOpen());

    // The idle timer runs, and its ticks write nothing.
    EXPECT_TRUE(view.idleTimerRunning);
    view.Tick();
    view.Tick();
    EXPECT_TRUE(line->written.empty());
    EXPECT_EQ(line->writesWithoutPort, 0);
}

TEST_F(FormTest, ErrorInsideTheStartIsShownAndEndsOnlyTheStart) {
    WriteFileBytes(HistoryFile(1), "KEEP-11\r\n");
    m_refusedPorts = {1};
    // A toolkit error raised while the port box is shown, in the middle of the start.
    view.onMessage = [](const form::Message& message) {
        if (message.kind == form::MessageKind::PortError) {
            throw std::runtime_error("toolkit trouble");
        }
    };
    testing::internal::CaptureStderr();
    Start();
    testing::internal::GetCapturedStderr();

    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_EQ(view.messages[1].message.kind, form::MessageKind::Error);
    EXPECT_EQ(view.messages[1].message.text, "toolkit trouble");
    EXPECT_EQ(view.messages[1].message.caption, kTitle);
    // The steps after the failing one did not run: no history loaded, no idle timer.
    EXPECT_TRUE(view.Items(1).empty());
    EXPECT_FALSE(view.idleTimerRunning);

    // A history that was never read is never overwritten.
    Stop();
    EXPECT_EQ(ReadFileBytes(HistoryFile(1)), "KEEP-11\r\n");
    EXPECT_FALSE(std::filesystem::exists(HistoryFile(2)));
}

TEST_F(FormTest, ClosingReleasesThePortAndTheEndWritesEveryFileEvenUnchanged) {
    Start();
    view.Close();
    EXPECT_TRUE(view.closed);
    EXPECT_FALSE(line->IsOpen());
    EXPECT_EQ(line->closes, 1);
    for (int slot = 1; slot <= 8; ++slot) {
        EXPECT_FALSE(std::filesystem::exists(HistoryFile(slot))) << "written before the end";
    }

    form->End();
    for (int slot = 1; slot <= 8; ++slot) {
        EXPECT_TRUE(std::filesystem::exists(HistoryFile(slot))) << slot;
        EXPECT_EQ(ReadFileBytes(HistoryFile(slot)), "") << slot;
    }
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(FormTest, ErrorWhileSavingIsShownAndNothingLeavesTheEnd) {
    Start();
    view.onMessage = [](const form::Message&) {
        throw std::runtime_error("toolkit trouble while saving");
    };
    // A folder has taken the file's place, so its save fails and is reported; that report
    // throws, and so does the box that would show it.
    std::filesystem::create_directory(HistoryFile(1));
    EXPECT_NO_THROW(Stop());

    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_NE(view.messages[0].message.text.find("HistoryMsg1.ini"), std::string::npos);
    EXPECT_EQ(view.messages[0].message.kind, form::MessageKind::Error);
    EXPECT_EQ(view.messages[1].message.text, "toolkit trouble while saving");
}

// ---- Editors --------------------------------------------------------------------------------

struct TypingCase {
    const char* what;
    std::u32string typed;
    std::string expected;
};

class TypingTest : public FormTest, public testing::WithParamInterface<TypingCase> {};

TEST_P(TypingTest, PassesOnlySignCharactersInCapitals) {
    Start();
    for (const char32_t key : GetParam().typed) {
        const std::size_t caret = view.slots[3].caret;
        form->KeyTyped(3, key, {caret, caret});
    }
    EXPECT_EQ(view.Text(3), GetParam().expected);
    EXPECT_EQ(view.slots[3].caret, GetParam().expected.size());
    EXPECT_EQ(view.slots[3].counter, GetParam().expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TypingTest,
    testing::Values(TypingCase{"lower case", U"hello", "HELLO"},
                    TypingCase{"the sign's punctuation", U"~ '\"#$%&!()<>*,.;:+-=/?@09",
                               "~ '\"#$%&!()<>*,.;:+-=/?@09"},
                    TypingCase{"characters outside the set", U"a[b_c{d`e\\f]g^h}i|j", "ABCDEFGHIJ"},
                    TypingCase{"Enter, Tab and control characters", U"a\tb\rc\nd\x01", "ABCD"},
                    TypingCase{"Latin-1 beyond ASCII", U"a\u00E9\u00A3\u00FF\u00A0b", "AB"},
                    TypingCase{"beyond one byte", U"a\u4E2Db\u0100c\U0001F600", "ABC"}));

// A key goes in where the caret is, over the selection, while there is room: a full editor
// takes a character only in place of a selection.
TEST_F(FormTest, TypedKeyReplacesTheSelectionWhileThereIsRoom) {
    Start();
    view.Type(2, "abcd");
    form->KeyTyped(2, U'x', {1, 3});
    EXPECT_EQ(view.Text(2), "AXD");
    EXPECT_EQ(view.slots[2].caret, 2u);
    form->KeyTyped(2, U'{', {0, 3}); // dropped: the selection stays as it was
    EXPECT_EQ(view.Text(2), "AXD");

    form->TextPasted(2, std::string(130, 'z'), {3, 3});
    ASSERT_EQ(view.Text(2), "AXD" + std::string(117, 'Z'));
    form->KeyTyped(2, U'q', {120, 120});
    EXPECT_EQ(view.Text(2).size(), 120u);
    EXPECT_EQ(view.Text(2).back(), 'Z');
    form->KeyTyped(2, U'q', {5, 0}); // a selection made backwards
    EXPECT_EQ(view.Text(2).substr(0, 2), "QZ");
    EXPECT_EQ(view.slots[2].counter, 116u);
}

TEST_F(FormTest, EveryChangeShowsAllEightCounters) {
    Start();
    for (const int slot : {1, 2, 4, 5, 6, 7, 8}) {
        view.Type(slot, std::string(static_cast<std::size_t>(slot), 'A'));
    }
    EXPECT_EQ(view.slots[5].counter, 5u);
    // Typing in slot 3 shows every counter again, also one that shows something stale.
    for (int slot = 1; slot <= 8; ++slot) {
        view.slots[slot].counter = 99;
    }
    view.Type(3, "xyz");
    for (int slot = 1; slot <= 8; ++slot) {
        EXPECT_EQ(view.slots[slot].counter, static_cast<std::size_t>(slot)) << slot;
    }
}

// Text that reached the control by its own ways (the editing keys, cut, undo, a drop) is
// cleaned and cut, and the caret keeps its index.
TEST_F(FormTest, EditsOfTheControlAreCleanedAndCut) {
    Start();
    view.Edit(2, "ab{c\n" + std::string(150, 'd'), 155);
    EXPECT_EQ(view.Text(2), "ABC" + std::string(117, 'D'));
    EXPECT_EQ(view.slots[2].caret, 120u);
    EXPECT_EQ(view.slots[2].counter, 120u);

    view.Edit(4, "a{bc", 2);
    EXPECT_EQ(view.Text(4), "ABC");
    EXPECT_EQ(view.slots[4].caret, 2u);
    EXPECT_EQ(view.slots[4].counter, 3u);
}

struct PasteCase {
    const char* what;
    std::string before; // already in the editor
    signtext::Selection selection;
    std::string pasted;
    std::string expected;
    std::size_t caret;
};

class PasteTest : public FormTest, public testing::WithParamInterface<PasteCase> {};

TEST_P(PasteTest, IsCleanedBeforeItIsCutToTheRoomLeft) {
    Start();
    const PasteCase& c = GetParam();
    view.Type(1, c.before);
    form->TextPasted(1, c.pasted, c.selection);
    EXPECT_EQ(view.Text(1), c.expected);
    EXPECT_EQ(view.slots[1].caret, c.caret);
    EXPECT_EQ(view.slots[1].counter, c.expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Clipboard, PasteTest,
    testing::Values(PasteCase{"mixed", "", {0, 0}, "ab{c", "ABC", 3},
                    PasteCase{"a run of characters outside the set", "", {0, 0}, "A{{B", "AB", 2},
                    PasteCase{"several lines", "", {0, 0}, "one\r\ntwo\nthree", "ONETWOTHREE", 11},
                    PasteCase{"at the caret", "ad", {1, 1}, "bc", "ABCD", 3},
                    // 117 characters leave room for 3: the cleaned "ABCD" is cut, not "a{b".
                    PasteCase{"into the last room",
                              std::string(117, 'x'),
                              {117, 117},
                              "a{b{c{d",
                              std::string(117, 'X') + "ABC",
                              120},
                    PasteCase{"over a selection of a full editor",
                              std::string(120, 'x'),
                              {10, 14},
                              "abcdef",
                              std::string(10, 'X') + "ABCD" + std::string(106, 'X'),
                              14},
                    PasteCase{"nothing over a selection", "abc", {1, 2}, "{}", "AC", 1},
                    PasteCase{"longer than an editor",
                              "",
                              {0, 0},
                              std::string(200, 'z'),
                              std::string(120, 'Z'),
                              120}));

// ---- Sliders --------------------------------------------------------------------------------

TEST_F(FormTest, EverySliderShowsItsLevelBroughtIntoOneToNine) {
    Start();
    for (int slot = 1; slot <= 8; ++slot) {
        for (const Level level : {Level::Speed, Level::Luminance}) {
            const Level other = level == Level::Speed ? Level::Luminance : Level::Speed;
            const int otherWrites = view.slots[slot].levelWrites[static_cast<int>(other)];
            view.MoveSlider(slot, level, 7);
            EXPECT_EQ(view.slots[slot].levels[static_cast<int>(level)], 7) << slot;
            EXPECT_EQ(view.slots[slot].levelWrites[static_cast<int>(other)], otherWrites) << slot;
            view.MoveSlider(slot, level, 12);
            EXPECT_EQ(view.slots[slot].levels[static_cast<int>(level)], 9) << slot;
            view.MoveSlider(slot, level, 0);
            EXPECT_EQ(view.slots[slot].levels[static_cast<int>(level)], 1) << slot;
        }
    }
}

// ---- Termination ----------------------------------------------------------------------------

TEST_F(FormTest, TerminationClosesTheWindowAndTheEndSavesTheHistory) {
    Start();
    view.Type(1, "bye");
    form->CloseUnattended();
    EXPECT_TRUE(view.unattended);
    EXPECT_TRUE(view.closed);
    EXPECT_FALSE(line->IsOpen());

    form->End();
    EXPECT_EQ(ReadFileBytes(HistoryFile(1)), ""); // recorded only by a download
    EXPECT_TRUE(std::filesystem::exists(HistoryFile(8)));
}

// A close asked for while a download runs, by the operator or by a termination signal, takes
// effect once the download has ended; nothing of it is cut short.
class CloseDuringDownloadTest : public FormTest, public testing::WithParamInterface<bool> {};

TEST_P(CloseDuringDownloadTest, WaitsForTheEndOfTheDownload) {
    const bool bySignal = GetParam();
    Start();
    view.Type(2, "bye");
    line->sign = download_test::FakeLink::EchoAfterLooks(1); // the echo wait takes events
    bool closedMeanwhile = false;
    view.onProcessEvents = [&] {
        if (view.closeRequests == 0) {
            if (bySignal) {
                form->CloseUnattended();
            } else {
                view.Close();
            }
        }
        closedMeanwhile = closedMeanwhile || view.closed || !line->IsOpen();
    };
    view.ClickDownload();

    EXPECT_FALSE(closedMeanwhile);
    EXPECT_EQ(line->written.size(), 15u); // all four frames
    EXPECT_EQ(view.Texts(), std::vector<std::string>{"Download OK!"});
    EXPECT_EQ(view.messages[0].answeredByItself, bySignal);
    EXPECT_TRUE(view.closed);
    EXPECT_FALSE(line->IsOpen());
    EXPECT_EQ(view.closeRequests, 2); // refused while the download ran, then done

    form->End();
    EXPECT_EQ(ReadFileBytes(HistoryFile(2)), "BYE-11\r\n");
    EXPECT_EQ(ReadFileBytes(HistoryFile(5)), "-11\r\n");
}

INSTANTIATE_TEST_SUITE_P(Closes, CloseDuringDownloadTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "BySignal" : "ByOperator"; });

} // namespace
} // namespace ledsign::form_test