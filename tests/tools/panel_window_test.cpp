// The simulator's window on the offscreen platform: a download fed to the simulated sign shows
// up on the painted panel, LED for LED, and in the status line.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include "panel/dot_font.h"
#include "panel_window.h"
#include "sign_simulator.h"
#include "signtext/frames.h"

namespace {

using namespace std::chrono_literals;
using ledsign::panel::kPanelColumns;
using ledsign::panel::kPanelRows;
using ledsign::panel::PanelFrame;
using ledsign::panel::Time;

// The window reads the time through the lambda given in the constructor. Tests move it by changing
// m_now, which starts 1000 s after Time's zero.
const Time kStart = Time{} + 1000s;

class PanelWindowTest : public testing::Test {
protected:
    // The two paths reappear word for word at the start of StatusText. Waiting for exposure makes
    // sure the window can be painted before grab.
    PanelWindowTest() : m_window("/dev/pts/7", "/tmp/here/COM1", [this] { return m_now; }) {
        m_window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    // What the sign makes of a download of `messages`, handed to the window as the simulator
    // hands it over.
    void Download(const std::array<ledsign::signtext::MessageSlot, 4>& messages) {
        ledsign::signtext::DownloadFrames frames;
        // Every byte of every frame goes through SignSimulator::Receive one at a time. The window
        // is handed a download only when a response carries one.
        ASSERT_TRUE(ledsign::signtext::BuildDownloadFrames(messages, frames).ok());
        for (const ledsign::signtext::DownloadFrame& frame : frames) {
            for (const std::uint8_t byte : frame.Bytes()) {
                const ledsign::tools::Response response = m_sign.Receive(byte);
                if (response.download) {
                    m_window.ShowDownload(*response.download);
                }
            }
        }
    }

    // Which LEDs the painted panel shows lit, judged by the red of each LED's middle: lit are
    // those nearer the reddest than the darkest.
    std::array<ledsign::panel::DotColumn, kPanelColumns> PaintedColumns() {
        ledsign::tools::PanelView& panel = m_window.Panel();
        const QImage image = panel.grab().toImage();
        const auto red = [&](const int column, const int row) {
            return image.pixelColor(panel.LedCentre(column, row)).red();
        };
        // The extremes start at opposite ends, so the first LED read sets both.
        int darkest = 255;
        int reddest = 0;
        for (int column = 0; column < kPanelColumns; ++column) {
            for (int row = 0; row < kPanelRows; ++row) {
                darkest = std::min(darkest, red(column, row));
                reddest = std::max(reddest, red(column, row));
            }
        }
        std::array<ledsign::panel::DotColumn, kPanelColumns> columns{};
        for (int column = 0; column < kPanelColumns; ++column) {
            for (int row = 0; row < kPanelRows; ++row) {
                // Lit means above the midpoint of the extremes. With darkest 40 and reddest 220
                // the midpoint is 130: a red of 131 is lit and 130 is not. When every LED has the
                // same red, none is lit.
                if (2 * red(column, row) > darkest + reddest) {
                    // Bit `row` of the column's DotColumn stands for the LED in that row.
                    columns[column] |= static_cast<ledsign::panel::DotColumn>(1u << row);
                }
            }
        }
        return columns;
    }

    Time m_now = kStart;
    ledsign::tools::SignSimulator m_sign{ledsign::tools::Faults{}};
    ledsign::tools::SignPanelWindow m_window;
};

TEST_F(PanelWindowTest, ADownloadedMessageAppearsOnThePanel) {
    // The expected picture comes from PanelModel's frame at the same m_now.
    EXPECT_EQ(PaintedColumns(), ledsign::panel::PanelModel().FrameAt(m_now).columns)
        << "before any download the panel says NO MESSAGES";
    EXPECT_FALSE(m_window.Panel().Stepping()) << "nothing moves, nothing to wake up for";

    // Slot 1 holds "HI" with 1 and 1 as its other two values; the other three slots are empty.
    Download({{{"HI", 1, 1}, {}, {}, {}}});
    EXPECT_TRUE(m_window.Panel().Stepping());
    // One second at speed 1: twelve columns in, "H" from column 84 and "I" from column 90.
    m_now += 1s;
    // All other columns stay dark, so any stray lit LED fails the comparison.
    std::array<ledsign::panel::DotColumn, kPanelColumns> expected{};
    const ledsign::panel::Glyph h = *ledsign::panel::GlyphFor('H');
    const ledsign::panel::Glyph i = *ledsign::panel::GlyphFor('I');
    std::copy(h.begin(), h.end(), expected.begin() + 84);
    std::copy(i.begin(), i.end(), expected.begin() + 90);
    EXPECT_EQ(PaintedColumns(), expected);
    // The shown frame carries the slot's luminance of 1.
    EXPECT_EQ(m_window.Panel().ShownFrame().luminance, 1);
}

TEST_F(PanelWindowTest, StatusLineNamesTheLineTheLastDownloadAndTheLastFault) {
    EXPECT_EQ(
        m_window.StatusText(),
        "/dev/pts/7 linked as /tmp/here/COM1  |  last download: none yet  |  last fault: none");
    // An empty array sends four empty slots, which still counts as a download for the status line.
    Download({});
    m_window.ShowFault("bad frame: slot 1 cut off after its header");
    // Times are matched only as HH:MM:SS patterns, not as values.
    const QRegularExpression expected(
        "^/dev/pts/7 linked as /tmp/here/COM1  \\|  last download: \\d\\d:\\d\\d:\\d\\d  \\|  "
        "last fault: \\d\\d:\\d\\d:\\d\\d bad frame: slot 1 cut off after its header$");
    EXPECT_TRUE(expected.match(m_window.StatusText()).hasMatch())
        << m_window.StatusText().toStdString();
    EXPECT_FALSE(m_window.Panel().Stepping()) << "four empty messages leave nothing to move";
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // An environment that already names a platform is left alone; otherwise the offscreen platform
    // lets the window paint without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // InitGoogleTest has already taken its own flags out of argc and argv, so Qt sees only the
    // rest. The application exists before any test builds a widget.
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
