// What the simulator's panel shows over time: the scroll, the turns of the messages, the still
// panel, and that only a complete download changes it.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "panel/dot_font.h"
#include "panel/panel_colours.h"
#include "panel/panel_model.h"
#include "sign_simulator.h"
#include "signtext/frames.h"

namespace {

using namespace std::chrono_literals;
using ledsign::panel::DotColumn;
using ledsign::panel::kPanelColumns;
using ledsign::panel::PanelFrame;
using ledsign::panel::PanelModel;
using ledsign::panel::Time;
using Slots = std::array<ledsign::signtext::MessageSlot, ledsign::signtext::kDownloadSlotCount>;

const Time kStart = Time{} + 1000s;

// The panel with `text`'s columns put in from `first` on (which may lie left of the panel),
// whatever falls outside it cut off.
PanelFrame FrameWith(const std::string& text, const int first, const int luminance) {
    PanelFrame frame;
    frame.luminance = luminance;
    const std::vector<DotColumn> columns = ledsign::panel::TextColumns(text);
    for (int index = 0; index < static_cast<int>(columns.size()); ++index) {
        const int column = first + index;
        if (column >= 0 && column < kPanelColumns) {
            frame.columns[column] = columns[index];
        }
    }
    return frame;
}

TEST(PanelModel, TextColumnsAreTheGlyphsWithOneDarkColumnBetween) {
    const ledsign::panel::Glyph h = *ledsign::panel::GlyphFor('H');
    const ledsign::panel::Glyph i = *ledsign::panel::GlyphFor('I');
    EXPECT_EQ(
        ledsign::panel::TextColumns("HI"),
        (std::vector<DotColumn>{h[0], h[1], h[2], h[3], h[4], 0, i[0], i[1], i[2], i[3], i[4]}));
    EXPECT_TRUE(ledsign::panel::TextColumns("").empty());
}

TEST(PanelModel, SpeedAndLuminanceStepsAreEvenAndBounded) {
    for (int level = 1; level <= 9; ++level) {
        EXPECT_EQ(ledsign::panel::ColumnsPerSecond(level), 6 * (level + 1)) << level;
    }
    EXPECT_EQ(ledsign::panel::LitPercent(1), 40);
    EXPECT_EQ(ledsign::panel::LitPercent(9), 100);
    for (int level = 2; level <= 9; ++level) {
        EXPECT_GT(ledsign::panel::LitPercent(level), ledsign::panel::LitPercent(level - 1))
            << level;
    }
}

struct ScrollCase {
    const char* name;
    int speed;
    std::chrono::milliseconds after;
    int first; // panel column of the message's first column then
};

class PanelScroll : public testing::TestWithParam<ScrollCase> {};

// "HI" (11 columns) enters on the right and leaves on the left, moving its speed's number of
// columns each second.
TEST_P(PanelScroll, LightsTheColumnsOfTheMessageWhereItHasGot) {
    const ScrollCase& param = GetParam();
    PanelModel model;
    model.ShowDownload(Slots{{{"HI", param.speed, 7}, {}, {}, {}}}, kStart);
    EXPECT_EQ(model.FrameAt(kStart + param.after), FrameWith("HI", param.first, 7));
}

INSTANTIATE_TEST_SUITE_P(
    Times, PanelScroll,
    testing::Values(
        // At the start nothing of it is in yet; one step later its first column is.
        ScrollCase{"NothingAtTheStart", 1, 0ms, 96},
        ScrollCase{"JustBeforeTheFirstStep", 1, 83ms, 96},
        ScrollCase{"FirstStepAtSpeed1", 1, 84ms, 95},
        ScrollCase{"OneSecondAtSpeed1", 1, 1000ms, 84},
        ScrollCase{"OneSecondAtSpeed9", 9, 1000ms, 36},
        ScrollCase{"HalfASecondAtSpeed5", 5, 500ms, 78},
        ScrollCase{"LeavingOnTheLeft", 9, 1650ms, -3},
        ScrollCase{"LastColumnOnTheLeftEdge", 9, 1783ms, -10},
        // Gone after 107 steps, the only message enters again.
        ScrollCase{"AgainAfterItsTurn", 9, 1784ms + 17ms, 95}),
    [](const testing::TestParamInfo<ScrollCase>& info) { return info.param.name; });

// The non-empty messages take turns in slot order, each at its own speed and luminance, and
// start over after the last.
TEST(PanelModel, NonEmptyMessagesTakeTurns) {
    PanelModel model;
    // "A" at speed 9: 96 + 5 steps at 60 a second, 1.6834 s. "B" at speed 1: 101 steps at 12.
    model.ShowDownload(Slots{{{"A", 9, 2}, {"", 5, 5}, {"B", 1, 8}, {}}}, kStart);
    const auto aTurn = 1684ms;
    const auto bTurn = 8417ms;
    EXPECT_EQ(model.FrameAt(kStart + 1000ms), FrameWith("A", 36, 2));
    EXPECT_EQ(model.FrameAt(kStart + aTurn + 1000ms), FrameWith("B", 84, 8));
    EXPECT_EQ(model.FrameAt(kStart + aTurn + bTurn + 1000ms), FrameWith("A", 36, 2));
    EXPECT_TRUE(model.Scrolling());

    // The turns as the service's preview of the whole sign tells them: slots 1 and 3, each as
    // long as the first moment its last column has gone, and the round their sum.
    const std::vector<PanelModel::Turn> turns = model.Turns();
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[0].slot, 1);
    EXPECT_EQ(turns[1].slot, 3);
    EXPECT_EQ(std::chrono::ceil<std::chrono::milliseconds>(turns[0].duration), aTurn);
    EXPECT_EQ(std::chrono::ceil<std::chrono::milliseconds>(turns[1].duration), bTurn);
    EXPECT_EQ(model.Round(), turns[0].duration + turns[1].duration);
    EXPECT_NE(model.FrameAt(kStart + turns[0].duration - 1ns), FrameWith("B", 96, 8));
    EXPECT_EQ(model.FrameAt(kStart + turns[0].duration), FrameWith("B", 96, 8));
    EXPECT_TRUE(PanelModel().Turns().empty());
}

// The colours the simulator paints and the service hands to its page: a lit LED at luminance
// 1 is its LitPercent of the way from dark to full, so the dimmest still stands out.
TEST(PanelColours, LitLedsGoFromDarkToFullByLuminance) {
    using ledsign::panel::Rgb;
    EXPECT_EQ(ledsign::panel::LitLedColour(9), ledsign::panel::kLitLed);
    EXPECT_EQ(ledsign::panel::LitLedColour(1), (Rgb{124, 38, 17}));
    EXPECT_EQ(ledsign::panel::Mix({0, 0, 0}, {200, 100, 50}, 50), (Rgb{100, 50, 25}));
    EXPECT_EQ(ledsign::panel::CssColour(ledsign::panel::kPanelColour), "#0e0c0c");
    EXPECT_EQ(ledsign::panel::CssColour(ledsign::panel::LitLedColour(1)), "#7c2611");
}

TEST(PanelModel, StandsStillSayingNoMessagesUntilThereAreSome) {
    PanelModel model;
    const PanelFrame still = FrameWith("NO MESSAGES", 15, 1);
    EXPECT_EQ(model.FrameAt(kStart), still);
    EXPECT_FALSE(model.NextStep(kStart).has_value());
    EXPECT_FALSE(model.Scrolling());

    model.ShowDownload(Slots{{{"HI", 1, 1}, {}, {}, {}}}, kStart);
    EXPECT_TRUE(model.NextStep(kStart).has_value());

    // A download of four empty messages leaves nothing to show.
    model.ShowDownload(Slots{}, kStart + 5s);
    EXPECT_EQ(model.FrameAt(kStart + 10s), still);
    EXPECT_FALSE(model.NextStep(kStart + 10s).has_value());
}

bool Blank(const PanelFrame& frame) {
    return frame.columns == PanelFrame{}.columns;
}

// The next step is when the frame changes: not a nanosecond earlier, and it does change then
// (but between two messages, where the panel may stay blank).
TEST(PanelModel, NextStepIsWhenTheFrameChanges) {
    PanelModel model;
    model.ShowDownload(Slots{{{"HI", 4, 9}, {"OK", 9, 5}, {}, {}}}, kStart);
    Time time = kStart + 3ms;
    std::set<int> luminances;
    for (int step = 0; step < 400; ++step) {
        const std::optional<Time> next = model.NextStep(time);
        ASSERT_TRUE(next.has_value());
        ASSERT_GT(*next, time);
        const PanelFrame now = model.FrameAt(time);
        EXPECT_EQ(model.FrameAt(*next - 1ns), now) << step;
        EXPECT_TRUE(model.FrameAt(*next) != now || Blank(now)) << step;
        luminances.insert(now.luminance);
        time = *next;
    }
    EXPECT_EQ(luminances, (std::set<int>{5, 9})) << "both messages had their turn";
}

// Feeds bytes to the simulated sign and hands every complete download to the model, as the
// simulator does with its window.
class SignToPanel : public testing::Test {
protected:
    void Send(const Slots& messages, const std::size_t frames, const Time when) {
        ledsign::signtext::DownloadFrames built;
        ASSERT_TRUE(ledsign::signtext::BuildDownloadFrames(messages, built).ok());
        for (std::size_t index = 0; index < frames; ++index) {
            for (const std::uint8_t byte : built[index].Bytes()) {
                Receive(byte, when);
            }
        }
    }
    void Receive(const std::uint8_t byte, const Time when) {
        const ledsign::tools::Response response = m_sign.Receive(byte);
        if (response.download) {
            m_model.ShowDownload(*response.download, when);
        }
    }

    ledsign::tools::SignSimulator m_sign{ledsign::tools::Faults{}};
    PanelModel m_model;
};

TEST_F(SignToPanel, AnIncompleteDownloadLeavesThePanelAsItWas) {
    const Slots first{{{"HI", 1, 9}, {}, {}, {}}};
    const Slots second{{{"NEW", 9, 3}, {"NEWER", 9, 3}, {"NEWEST", 9, 3}, {"LAST", 9, 3}}};
    PanelModel untouched;
    untouched.ShowDownload(first, kStart);

    Send(first, 4, kStart);
    ASSERT_EQ(m_model.FrameAt(kStart + 1s), untouched.FrameAt(kStart + 1s));

    // Three frames, then the idle byte: the fourth never comes.
    Send(second, 3, kStart + 2s);
    Receive(0xAA, kStart + 2s);
    // Three frames, then a new download that stops short as well.
    Send(second, 3, kStart + 3s);
    Send(second, 2, kStart + 3s);
    for (const auto after : {1s, 4s, 30s}) {
        EXPECT_EQ(m_model.FrameAt(kStart + after), untouched.FrameAt(kStart + after));
    }

    // Whole, it shows.
    Send(second, 4, kStart + 40s);
    EXPECT_EQ(m_model.FrameAt(kStart + 41s), FrameWith("NEW", 36, 3));
}

} // namespace
