// The form from start to end on the scripted line: the start and stop order and its error
// paths, the editors' key filter and clean-up with the counters, the sliders' value labels,
// and a close asked for by a termination signal.

#include <stdexcept>

#include "form_fixture.h"

namespace ledsign::form_test {
namespace {

std::vector<std::string> StartLog(const std::vector<std::string>& afterPort) {
    std::vector<std::string> log;
    for (int editor = 1; editor <= 8; ++editor) {
        log.push_back("max " + std::to_string(editor) + " 120");
    }
    log.emplace_back("index 9 0");
    log.insert(log.end(), afterPort.begin(), afterPort.end());
    log.emplace_back("lists reset");
    for (int list = 1; list <= 8; ++list) {
        log.push_back("index " + std::to_string(list) + " 0");
    }
    log.emplace_back("timer on");
    return log;
}

// ---- Start and stop -------------------------------------------------------------------------

TEST_F(FormTest, StartLimitsTheEditorsOpensCom1LoadsTheHistoriesThenStartsTheIdleByte) {
    WriteFileBytes(HistoryFile(1), "HELLO-59\r\nWORLD-12\r\n");
    Start();

    EXPECT_EQ(view.log, StartLog({}));
    EXPECT_EQ(line->openedPorts, std::vector<int>{1});
    EXPECT_TRUE(line->IsOpen());
    EXPECT_EQ(view.items[1], (std::vector<std::string>{"HELLO-59", "WORLD-12", kClearItem}));
    for (int slot = 2; slot <= 8; ++slot) {
        EXPECT_EQ(view.items[slot], std::vector<std::string>{kClearItem}) << slot;
    }
    // Nothing is recalled until the operator picks an item.
    EXPECT_EQ(view.editors[1], "");
    EXPECT_EQ(view.sliders[1], 1);
    EXPECT_EQ(view.sliders[2], 1);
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
    EXPECT_EQ(view.itemIndex[9], 0); // com1 stays chosen
    EXPECT_FALSE(line->IsOpen());

    // The idle timer runs, and its ticks write nothing.
    EXPECT_TRUE(view.idleTimerEnabled);
    view.Tick();
    view.Tick();
    EXPECT_TRUE(line->written.empty());
    EXPECT_EQ(line->writesWithoutPort, 0);
}

TEST_F(FormTest, ErrorInsideFormCreateIsShownAndEndsOnlyFormCreate) {
    WriteFileBytes(HistoryFile(1), "KEEP-11\r\n");
    m_refusedPorts = {1};
    // A toolkit error raised while the port box is shown, in the middle of FormCreate.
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
    EXPECT_TRUE(view.items[1].empty());
    EXPECT_FALSE(view.idleTimerEnabled);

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

    form->FormDestroy();
    for (int slot = 1; slot <= 8; ++slot) {
        EXPECT_TRUE(std::filesystem::exists(HistoryFile(slot))) << slot;
        EXPECT_EQ(ReadFileBytes(HistoryFile(slot)), "") << slot;
    }
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(FormTest, ErrorWhileSavingIsShownAndNothingLeavesFormDestroy) {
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
    std::string typed;
    std::string expected;
};

class TypingTest : public FormTest, public testing::WithParamInterface<TypingCase> {};

TEST_P(TypingTest, PassesOnlySignCharactersInCapitals) {
    Start();
    view.Type(3, GetParam().typed);
    EXPECT_EQ(view.editors[3], GetParam().expected);
    EXPECT_EQ(view.labels[51], std::to_string(GetParam().expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TypingTest,
    testing::Values(TypingCase{"lower case", "hello", "HELLO"},
                    TypingCase{"the sign's punctuation", "~ '\"#$%&!()<>*,.;:+-=/?@09",
                               "~ '\"#$%&!()<>*,.;:+-=/?@09"},
                    TypingCase{"characters outside the set", "a[b_c{d`e\\f]g^h}i|j", "ABCDEFGHIJ"},
                    TypingCase{"control characters", "a\tb\rc\nd\x01", "ABCD"},
                    TypingCase{"bytes beyond ASCII",
                               "a\xE9\xA3\xFF\xA0"
                               "b",
                               "AB"}));

TEST_F(FormTest, EveryChangeRewritesAllEightCounters) {
    Start();
    // Slot n holds n characters, written the way a recall writes them; typing in slot 3 must
    // refresh every counter, also one that shows something stale.
    for (const int slot : {1, 2, 4, 5, 6, 7, 8}) {
        view.SetEditorText(slot, std::string(static_cast<std::size_t>(slot), 'A'));
    }
    EXPECT_EQ(view.labels[53], "5");
    const int counters[] = {22, 23, 51, 52, 53, 54, 55, 56};
    for (const int counter : counters) {
        view.labels[counter] = "stale";
    }
    view.Type(3, "xyz");
    for (int slot = 1; slot <= 8; ++slot) {
        EXPECT_EQ(view.labels[counters[slot - 1]], std::to_string(slot))
            << "Label" << counters[slot - 1];
    }
}

// Text that reaches an editor without the key filter (written from code, or by a toolkit's
// own way in) is cleaned and cut, and the caret keeps its index.
TEST_F(FormTest, TextThatBypassedTheKeyFilterIsCleanedAndCut) {
    Start();
    view.SetEditorText(2, "ab{c\n" + std::string(150, 'd'));
    EXPECT_EQ(view.editors[2], "ABC" + std::string(117, 'D'));
    EXPECT_EQ(view.labels[23], "120");

    view.editors[4] = "a{bc";
    view.carets[4] = 2;
    form->RichEdit1Change(4);
    EXPECT_EQ(view.editors[4], "ABC");
    EXPECT_EQ(view.carets[4], 2u);
    EXPECT_EQ(view.labels[52], "3");
}

struct PasteCase {
    const char* what;
    std::string before; // already in the editor, the caret at its end
    std::string pasted;
    std::string expected;
};

class PasteTest : public FormTest, public testing::WithParamInterface<PasteCase> {};

TEST_P(PasteTest, IsCleanedBeforeItIsCutToFit) {
    Start();
    view.Type(1, GetParam().before);
    view.Paste(1, GetParam().pasted);
    EXPECT_EQ(view.editors[1], GetParam().expected);
    EXPECT_EQ(view.labels[22], std::to_string(GetParam().expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Clipboard, PasteTest,
    testing::Values(PasteCase{"mixed", "", "ab{c", "ABC"},
                    PasteCase{"a run of characters outside the set", "", "A{{B", "AB"},
                    PasteCase{"several lines", "", "one\r\ntwo\nthree", "ONETWOTHREE"},
                    // 117 characters leave room for 3: the cleaned "ABCD" is cut, not "a{b".
                    PasteCase{"into the last room", std::string(117, 'x'), "a{b{c{d",
                              std::string(117, 'X') + "ABC"},
                    PasteCase{"longer than an editor", "", std::string(200, 'z'),
                              std::string(120, 'Z')}));

// ---- Sliders --------------------------------------------------------------------------------

struct SliderCase {
    int slider;
    int valueLabel;
    int otherLabel; // of the slot's other slider
};

class SliderTest : public FormTest, public testing::WithParamInterface<SliderCase> {};

TEST_P(SliderTest, ShowsItsPositionInItsOwnValueLabelOnEveryRealChange) {
    Start();
    const SliderCase& c = GetParam();
    view.MoveSlider(c.slider, 7);
    EXPECT_EQ(view.labels[c.valueLabel], "7");
    EXPECT_EQ(view.labelWrites[c.otherLabel], 0);

    view.MoveSlider(c.slider, 7); // no change, no event
    EXPECT_EQ(view.labelWrites[c.valueLabel], 1);
    view.MoveSlider(c.slider, 12); // brought to the nearer end
    EXPECT_EQ(view.labels[c.valueLabel], "9");
}

INSTANTIATE_TEST_SUITE_P(WiringTable, SliderTest,
                         testing::Values(SliderCase{1, 26, 1}, SliderCase{2, 1, 26},
                                         SliderCase{3, 11, 6}, SliderCase{4, 6, 11},
                                         SliderCase{5, 9, 4}, SliderCase{6, 4, 9},
                                         SliderCase{7, 57, 58}, SliderCase{8, 58, 57},
                                         SliderCase{9, 59, 60}, SliderCase{10, 60, 59},
                                         SliderCase{11, 61, 62}, SliderCase{12, 62, 61},
                                         SliderCase{13, 63, 64}, SliderCase{14, 64, 63},
                                         SliderCase{15, 65, 66}, SliderCase{16, 66, 65}));

// ---- Termination ----------------------------------------------------------------------------

TEST_F(FormTest, TerminationClosesTheWindowAndTheEndSavesTheHistory) {
    Start();
    view.Type(1, "bye");
    form->CloseUnattended();
    EXPECT_TRUE(view.unattended);
    EXPECT_TRUE(view.closed);
    EXPECT_FALSE(line->IsOpen());

    form->FormDestroy();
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

    form->FormDestroy();
    EXPECT_EQ(ReadFileBytes(HistoryFile(2)), "BYE-11\r\n");
    EXPECT_EQ(ReadFileBytes(HistoryFile(5)), "-11\r\n");
}

INSTANTIATE_TEST_SUITE_P(Closes, CloseDuringDownloadTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "BySignal" : "ByOperator"; });

} // namespace
} // namespace ledsign::form_test