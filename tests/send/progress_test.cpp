// The progress of one port as the download reports it, its line, and the console that draws
// the lines in place and keeps notes from landing among them.

#include <gtest/gtest.h>

#include <stdio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "send/console.h"
#include "send/progress.h"

namespace {

using ledsign::send::Console;
using ledsign::send::PortProgress;
using ledsign::send::ProgressLine;

// "HELLO" and three empty slots: frames of 8, 3, 3 and 3 bytes.
TEST(PortProgress, CountsFramesAndBytesAsTheDownloadReportsThem) {
    PortProgress progress(17);
    EXPECT_EQ(ProgressLine("com1", 6, progress.Read()), "com1   [--------------------] waiting");
    progress.FrameStarted(8);
    for (std::size_t byte = 1; byte <= 5; ++byte) {
        progress.ByteSent(byte);
    }
    EXPECT_EQ(ProgressLine("com1", 6, progress.Read()),
              "com1   [#####---------------] frame 1 of 4, 5 of 17 bytes");
    progress.ByteSent(8);
    progress.FrameStarted(3);
    progress.ByteSent(2);
    EXPECT_EQ(ProgressLine("/dev/ttyUSB0", 6, progress.Read()),
              "/dev/ttyUSB0 [###########---------] frame 2 of 4, 10 of 17 bytes");
    progress.Finished(false);
    EXPECT_EQ(ProgressLine("com1", 4, progress.Read()),
              "com1 [###########---------] stopped in frame 2 of 4");

    PortProgress whole(17);
    for (const std::size_t size : {8, 3, 3, 3}) {
        whole.FrameStarted(size);
        whole.ByteSent(size);
    }
    whole.Finished(true);
    EXPECT_EQ(ProgressLine("com1", 4, whole.Read()), "com1 [####################] sent, 17 bytes");
}

// On a narrow terminal the name gives way first, keeping its end, then the line is cut; one
// column stays free, since some terminals wrap as soon as the last one is written.
TEST(PortProgress, LineIsCutToTheTerminalsWidthNameFirst) {
    PortProgress progress(17);
    progress.FrameStarted(8);
    progress.ByteSent(5);
    const std::string name = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const std::string rest = " [#####---------------] frame 1 of 4, 5 of 17 bytes";
    EXPECT_EQ(ProgressLine(name, name.size(), progress.Read(), 200), name + rest);
    EXPECT_EQ(ProgressLine(name, 12, progress.Read(), 80), "...f00-port0" + rest);
    EXPECT_EQ(ProgressLine("com1", 12, progress.Read(), 80), "com1        " + rest);
    EXPECT_EQ(ProgressLine(name, 0, progress.Read(), 30), rest.substr(0, 29));
    // Widths count characters, not bytes, and a name is shown escaped.
    EXPECT_EQ(ProgressLine("\u00e9\x1b", 5, progress.Read(), 10), "\u00e9\\x1B [##");
}

// What the console wrote, read back from a stream in memory.
class ConsoleTest : public testing::Test {
protected:
    ~ConsoleTest() override {
        std::fclose(m_stream);
        std::free(m_buffer);
    }
    std::string Written() {
        std::fflush(m_stream);
        return {m_buffer, m_size};
    }

    char* m_buffer = nullptr;
    std::size_t m_size = 0;
    FILE* m_stream = ::open_memstream(&m_buffer, &m_size);
};

TEST_F(ConsoleTest, RedrawsProgressInPlaceAndPutsNotesAboveIt) {
    Console console(m_stream, true, false);
    const std::vector<std::string> two{"com1 a", "com2 b"};
    console.DrawProgress(two);
    console.DrawProgress(two);
    console.Note("a note");
    console.DrawProgress(std::vector<std::string>{"com1 c"});
    console.ClearProgress();
    console.ClearProgress();
    EXPECT_EQ(Written(), "\r\x1b[Kcom1 a\n\r\x1b[Kcom2 b\n"        // drawn
                         "\x1b[2A\r\x1b[Kcom1 a\n\r\x1b[Kcom2 b\n" // drawn again in place
                         "\x1b[2A\r\x1b[Jledsign-send: a note\n"   // taken away for a note
                         "\r\x1b[Kcom1 c\n"                        // back below it
                         "\x1b[1A\r\x1b[J");                       // taken away once
}

TEST_F(ConsoleTest, QuietLeavesOutNotesAndNoProgressDrawsNothing) {
    Console console(m_stream, false, true);
    console.DrawProgress(std::vector<std::string>{"com1 a"});
    console.Note("a note");
    console.Warn("a warning");
    console.Error("an error");
    console.ClearProgress();
    EXPECT_EQ(Written(), "ledsign-send: warning: a warning\nledsign-send: an error\n");
}

} // namespace
