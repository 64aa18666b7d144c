/*
 * Tests BuildDownloadFrames, which turns the four message slots into four download frames, along
 * with the frame's byte view and BuildFailureMessage. A built frame is a header byte (0xCC for
 * slot 1 up to 0xCF for slot 4), then a byte packing two slot settings into nibbles, then a length
 * byte, then one sign code per character. Frames start filled with a stale byte, so the tests can
 * tell which frames a failing build wrote and which it never reached. Slots are checked in order,
 * and the first failure ends the build.
 */
#include "signtext/frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "signtext/encoder.h"

namespace ledsign::signtext {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Slots = std::array<MessageSlot, kDownloadSlotCount>;

// Chosen outside the code range so that leftovers are never mistaken for sign codes.
constexpr std::uint8_t kStale = 0xEE; // what a buffer holds from "before"; never a sign code

// Copies only the bytes the frame reports: header, settings, length byte, and as many codes as the
// length byte says.
Bytes FrameBytes(const DownloadFrame& frame) {
    const std::span<const std::uint8_t> bytes = frame.Bytes();
    return Bytes(bytes.begin(), bytes.end());
}

DownloadFrames StaleFrames() {
    DownloadFrames frames;
    for (DownloadFrame& frame : frames) {
        std::ranges::fill(frame.Buffer(), kStale);
    }
    return frames;
}

// Checks the whole buffer, not just the reported bytes, because a partial write could land past a
// short length byte.
bool Untouched(DownloadFrame& frame) {
    return std::ranges::all_of(frame.Buffer(), [](std::uint8_t b) { return b == kStale; });
}

// Default slots give settings byte 0x11 and length 0, so each frame is just its three header
// bytes.
TEST(BuildDownloadFrames, EmptySlotsAtOneGiveThreeByteFrames) {
    const Slots slots{};
    DownloadFrames frames = StaleFrames();
    const BuildResult result = BuildDownloadFrames(slots, frames);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(FrameBytes(frames[0]), (Bytes{0xCC, 0x11, 0x00}));
    EXPECT_EQ(FrameBytes(frames[1]), (Bytes{0xCD, 0x11, 0x00}));
    EXPECT_EQ(FrameBytes(frames[2]), (Bytes{0xCE, 0x11, 0x00}));
    EXPECT_EQ(FrameBytes(frames[3]), (Bytes{0xCF, 0x11, 0x00}));
}

TEST(BuildDownloadFrames, OneFilledSlot) {
    struct Case {
        std::size_t slot; // 1 to 4
        MessageSlot message;
        Bytes expected;
    };
    // The second field of a slot goes into the low nibble and the third into the high one. For
    // example, {"HELLO", 5, 3} gives 0x35, length 5, and the codes for H, E, L, L, O.
    const Case cases[] = {
        {1, {"A", 1, 9}, {0xCC, 0x91, 0x01, 0x00}},
        {2, {"HELLO", 5, 3}, {0xCD, 0x35, 0x05, 0x07, 0x04, 0x0B, 0x0B, 0x0E}},
        {3, {" ", 9, 1}, {0xCE, 0x19, 0x01, 0x1B}}, // speed in the low half
        {4, {"9@", 9, 9}, {0xCF, 0x99, 0x02, 0x3B, 0x31}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        Slots slots{};
        // Slot numbers in the cases are 1-based, while the array index is 0-based.
        slots[c.slot - 1] = c.message;
        DownloadFrames frames = StaleFrames();
        ASSERT_TRUE(BuildDownloadFrames(slots, frames).ok());
        for (std::size_t i = 0; i < kDownloadSlotCount; ++i) {
            // Every other frame must be rewritten as an empty frame, which shows that a build
            // writes all four frames and not just the filled one.
            const Bytes expected = i == c.slot - 1
                                       ? c.expected
                                       : Bytes{static_cast<std::uint8_t>(0xCC + i), 0x11, 0x00};
            EXPECT_EQ(FrameBytes(frames[i]), expected) << "frame " << i + 1;
        }
    }
}

// 120 zeros give 3 + 120 = 123 bytes. The length byte is 0x78 (120), and each '0' (0x30) encodes
// as 0x32.
TEST(BuildDownloadFrames, FullSlotGivesAHundredAndTwentyThreeBytes) {
    Slots slots{};
    slots[2].text = std::string(kMaxMessageLength, '0');
    DownloadFrames frames;
    ASSERT_TRUE(BuildDownloadFrames(slots, frames).ok());
    const Bytes bytes = FrameBytes(frames[2]);
    ASSERT_EQ(bytes.size(), 123U);
    EXPECT_EQ(bytes[0], 0xCE);
    EXPECT_EQ(bytes[2], 0x78);
    EXPECT_TRUE(
        std::all_of(bytes.begin() + 3, bytes.end(), [](std::uint8_t b) { return b == 0x32; }));
}

// The second build leaves the older HELLO codes in the buffer past the new length. Bytes() must
// still stop where the new length byte says.
TEST(BuildDownloadFrames, LengthByteGovernsAfterALongerEarlierBuild) {
    Slots slots{};
    slots[0].text = "HELLO";
    DownloadFrames frames;
    ASSERT_TRUE(BuildDownloadFrames(slots, frames).ok());
    slots[0].text = "A";
    ASSERT_TRUE(BuildDownloadFrames(slots, frames).ok());
    EXPECT_EQ(FrameBytes(frames[0]), (Bytes{0xCC, 0x11, 0x01, 0x00}));
}

// A lower-case letter, a brace or a carriage return is illegal. Whichever slot fails first decides
// the status, whether the failure is an illegal character or excess length.
TEST(BuildDownloadFrames, FirstFailingSlotInSlotOrderStopsEverything) {
    struct Case {
        const char* name;
        std::array<std::string, kDownloadSlotCount> texts;
        BuildStatus status;
        int failedSlot;
        char offending;
    };
    const std::string tooLong(kMaxMessageLength + 1, 'A');
    const Case cases[] = {
        {"illegal in slot 3", {"A", "B", "C_D", "E"}, BuildStatus::IllegalCharacter, 3, '_'},
        {"slots 2 and 4 illegal", {"", "x", "", "{"}, BuildStatus::IllegalCharacter, 2, 'x'},
        {"illegal in slot 1", {"{", "", "", ""}, BuildStatus::IllegalCharacter, 1, '{'},
        {"illegal in slot 4", {"", "", "", "OK\r"}, BuildStatus::IllegalCharacter, 4, '\r'},
        {"too long in slot 2", {"A", tooLong, "_", ""}, BuildStatus::TooLong, 2, 0},
        {"illegal before too long", {"", "a", tooLong, ""}, BuildStatus::IllegalCharacter, 2, 'a'},
        {"too long before illegal", {tooLong, "a", "", ""}, BuildStatus::TooLong, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Slots slots{};
        for (std::size_t i = 0; i < kDownloadSlotCount; ++i) {
            slots[i].text = c.texts[i];
        }
        DownloadFrames frames = StaleFrames();
        const BuildResult result = BuildDownloadFrames(slots, frames);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.failedSlot, c.failedSlot);
        if (c.status == BuildStatus::IllegalCharacter) {
            EXPECT_EQ(result.offending, c.offending);
        }
        // Slots before the failing one are built, those after it never looked at.
        for (int n = 1; n < c.failedSlot; ++n) {
            // 0xCB + n is the slot's header, so slot 1 gives 0xCC. The size is the three header
            // bytes plus one code per character.
            EXPECT_EQ(frames[n - 1].Bytes().front(), 0xCB + n) << "frame " << n;
            EXPECT_EQ(frames[n - 1].Bytes().size(), 3 + c.texts[n - 1].size()) << "frame " << n;
        }
        // Frames after the failing slot must keep their stale fill in full.
        for (int n = c.failedSlot + 1; n <= 4; ++n) {
            EXPECT_TRUE(Untouched(frames[n - 1])) << "frame " << n;
        }
    }
}

TEST(BuildDownloadFrames, OverlongTextIsRefusedWithoutWritingItsFrame) {
    // Each of these lengths is over kMaxMessageLength, so the slot must be refused before its
    // frame is touched.
    for (const std::size_t length : {121U, 217U, 218U, 256U, 259U, 1000U}) {
        SCOPED_TRACE(length);
        Slots slots{};
        slots[3].text = std::string(length, 'A');
        DownloadFrames frames = StaleFrames();
        const BuildResult result = BuildDownloadFrames(slots, frames);
        EXPECT_EQ(result.status, BuildStatus::TooLong);
        EXPECT_EQ(result.failedSlot, 4);
        EXPECT_TRUE(Untouched(frames[3])); // no frame whose length byte lies
    }
}

// A fresh frame reports only its three header bytes. A length byte of 0xFF would reach past the
// buffer, so Bytes() is capped at kFrameBufferSize.
TEST(DownloadFrame, BytesNeverReachBeyondTheBuffer) {
    DownloadFrame frame;
    EXPECT_EQ(frame.Bytes().size(), 3U);
    frame.Buffer()[2] = 0xFF; // a length no build writes
    EXPECT_EQ(frame.Bytes().size(), kFrameBufferSize);
}

TEST(BuildFailureMessage, Cases) {
    struct Case {
        BuildResult result;
        std::string expected;
    };
    // An illegal character reuses IllegalCharacterMessage, a too-long slot is named by its 1-based
    // number, and Ok gives an empty string.
    const Case cases[] = {
        {{BuildStatus::IllegalCharacter, 3, '_'}, IllegalCharacterMessage('_')},
        {{BuildStatus::IllegalCharacter, 1, '\xE9'}, IllegalCharacterMessage('\xE9')},
        {{BuildStatus::TooLong, 1, 0}, "Message(1) is longer than 120 characters."},
        {{BuildStatus::TooLong, 4, 0}, "Message(4) is longer than 120 characters."},
        {{BuildStatus::Ok, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(BuildFailureMessage(c.result), c.expected);
    }
}

} // namespace
} // namespace ledsign::signtext
