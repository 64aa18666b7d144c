// What the simulated sign tells its window besides its report lines: the messages of a
// complete download and every fault it makes or sees.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sign_simulator.h"
#include "signtext/frames.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Slots = std::array<ledsign::signtext::MessageSlot, ledsign::signtext::kDownloadSlotCount>;

// Four slots: an empty default slot at index 1, a text holding a blank, and an empty text whose
// numbers are not the defaults, so the round trip through frames and back covers each of these
// cases.
const Slots kMessages{{{"HI", 3, 7}, {}, {"A B", 9, 1}, {"", 2, 2}}};

// Builds the frames for `messages` and lays their bytes end to end in frame order; a failed build
// only marks the test failed, and the bytes of whatever frames were built are still returned.
Bytes DownloadBytes(const Slots& messages) {
    ledsign::signtext::DownloadFrames frames;
    EXPECT_TRUE(ledsign::signtext::BuildDownloadFrames(messages, frames).ok());
    Bytes bytes;
    for (const ledsign::signtext::DownloadFrame& frame : frames) {
        bytes.insert(bytes.end(), frame.Bytes().begin(), frame.Bytes().end());
    }
    return bytes;
}

// Everything the sign answered to `bytes`, joined.
ledsign::tools::Response Feed(ledsign::tools::SignSimulator& sign, const Bytes& bytes) {
    // Starts with no download and no faults; the faults from each byte are appended in the order
    // the bytes were fed.
    ledsign::tools::Response all;
    for (const std::uint8_t byte : bytes) {
        ledsign::tools::Response response = sign.Receive(byte);
        // A second download within one feed is reported as a failure, and the later one then
        // replaces the earlier.
        if (response.download) {
            EXPECT_FALSE(all.download) << "one download at a time";
            all.download = response.download;
        }
        all.faults.insert(all.faults.end(), response.faults.begin(), response.faults.end());
    }
    return all;
}

bool SameSlots(const Slots& a, const Slots& b) {
    // Compares only text, speed and luminance, slot by slot; both arrays have the same length by
    // their type, so std::equal reads no further than `b` holds.
    return std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
        return x.text == y.text && x.speed == y.speed && x.luminance == y.luminance;
    });
}

TEST(SignSimulator, HandsOverTheMessagesOnlyWithTheLastFrame) {
    ledsign::tools::SignSimulator sign({});
    const Bytes download = DownloadBytes(kMessages);
    // The sign keeps its state between the two Feed calls, so holding back the last three bytes
    // checks that no download is handed over until they arrive.
    const Bytes allButLast(download.begin(), download.end() - 3);
    EXPECT_FALSE(Feed(sign, allButLast).download);
    const ledsign::tools::Response last = Feed(sign, Bytes(download.end() - 3, download.end()));
    ASSERT_TRUE(last.download);
    EXPECT_TRUE(SameSlots(*last.download, kMessages));
    EXPECT_TRUE(last.faults.empty());
}

struct FaultCase {
    const char* name;
    ledsign::tools::Faults faults;
    Bytes before; // sent ahead of a whole download
    std::string description;
};

class SignSimulatorFault : public testing::TestWithParam<FaultCase> {};

// Each fault is told once, as it happens, and the download still arrives.
TEST_P(SignSimulatorFault, IsToldOnce) {
    const FaultCase& param = GetParam();
    ledsign::tools::SignSimulator sign(param.faults);
    // The bytes in `before` go first and a whole download follows, so each case expects exactly
    // its one description among the faults and the download to arrive anyway.
    Bytes bytes = param.before;
    const Bytes download = DownloadBytes(kMessages);
    bytes.insert(bytes.end(), download.begin(), download.end());
    const ledsign::tools::Response response = Feed(sign, bytes);
    EXPECT_EQ(response.faults, std::vector<std::string>{param.description});
    EXPECT_TRUE(response.download);
}

// Each case's name becomes its test name through the last argument.
INSTANTIATE_TEST_SUITE_P(
    Faults, SignSimulatorFault,
    testing::Values(
        FaultCase{"StopEcho",
                  {.stopEchoAt = 4},
                  {},
                  "no echo from byte 4 of the download on (--stop-echo-at)"},
        FaultCase{"WrongEcho",
                  {.wrongEchoAt = 1},
                  {},
                  "byte 1 echoed as 0x33 instead of 0xCC (--wrong-echo-at)"},
        FaultCase{"Surplus", {.surplusAt = 2}, {}, "surplus byte 0x55 after byte 2 (--surplus-at)"},
        FaultCase{"IdleChatter",
                  {.idleChatter = true},
                  {0xAA},
                  "chatter after an idle byte (--idle-chatter)"},
        FaultCase{"BadFrame",
                  {},
                  {0xCC, 0x11, 2, 0x00, 0xAA},
                  "bad frame: slot 1 cut off after 1 of 2 codes"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

} // namespace
