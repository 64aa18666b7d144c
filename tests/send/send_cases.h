#pragma once

// What ledsign-send does on a line, whichever build runs it: the Linux program against the
// sign simulator on pseudo-terminals (send_sign_test.cpp) and the Windows program under wine
// against the same simulator (tests/wine/send_wine_test.cpp). Each test runs the cases on a
// port of its own, comN, and hands the outcome to the checks here.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/sim_process.h"

namespace ledsign::send_test {

using Args = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

inline constexpr int kPortError = 1;
inline constexpr int kBadUsage = 2;
inline constexpr int kTextRefused = 3;
inline constexpr int kNoResponse = 4;
inline constexpr int kWrongEcho = 5;

// "HELLO" in slot 1, the other three slots empty, speed and luminance 1.
inline const Bytes kHelloLine{0xCC, 0x11, 0x05, 0x07, 0x04, 0x0B, 0x0B, 0x0E, 0xCD,
                              0x11, 0x00, 0xCE, 0x11, 0x00, 0xCF, 0x11, 0x00};

inline std::string OutcomeLine(const int port, const std::string& outcome) {
    return "ledsign-send: com" + std::to_string(port) + ": " + outcome + "\n";
}

// A speed and a luminance per slot, slot 1 empty, to port comN at either pace.
inline Args PerSlotLevelsArgs(const int port, const bool fast) {
    Args args{"-p",   "com" + std::to_string(port), "-s", "1,5,9,2", "--luminance=1,3,7,8", "",
              "hello"};
    if (fast) {
        args.insert(args.begin(), "--fast");
    }
    return args;
}

// The parameter byte is luminance * 16 + speed; the pace never changes what goes on the line.
inline void ExpectPerSlotLevelsSent(const int port, const test_support::ProgramRun& run,
                                    const Bytes& received, test_support::SimProcess& sign) {
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, OutcomeLine(port, "all four messages delivered"));
    EXPECT_EQ(received, (Bytes{0xCC, 0x11, 0x00, 0xCD, 0x35, 0x05, 0x07, 0x04, 0x0B, 0x0B, 0x0E,
                               0xCE, 0x79, 0x00, 0xCF, 0x82, 0x00}));
    EXPECT_TRUE(sign.WaitForOutput("download complete"));
    EXPECT_EQ(sign.LinesStartingWith("message slot=2"),
              std::vector<std::string>{R"(message slot=2 luminance=3 speed=5 text="HELLO")"});
}

// A text the sign cannot show, refused with --strict before any port is opened.
inline const Args kStrictRefusal{"--strict", "HELLO", "a_b"};
inline const std::string kStrictRefusalMessage =
    "ledsign-send: text 2 holds characters the sign cannot show: '_' (refused with --strict)\n";

// How a download of HELLO ends, by what the sign does.
struct EndCase {
    const char* name;
    Args faults;         // the simulator's options
    Args options;        // ledsign-send's, before "-p PORT HELLO"
    bool portInCapitals; // -p COMn: the port's name in any case
    int status;
    std::string outcome;   // after "ledsign-send: comN: "
    std::size_t delivered; // bytes of kHelloLine the sign received
};

inline const std::vector<EndCase> kEndCases{
    {"Delivered", {}, {}, false, 0, "all four messages delivered", 17},
    {"NoEchoInFrame1",
     {"--stop-echo-at", "5"},
     {},
     false,
     kNoResponse,
     "frame 1 byte 5 (0x04) was not echoed; the sign stopped answering",
     5},
    // Frame 3 starts at byte 12 of the download.
    {"NoEchoInFrame3AtTheFastPace",
     {"--stop-echo-at", "12"},
     {"--fast"},
     false,
     kNoResponse,
     "frame 3 byte 1 (0xCE) was not echoed; the sign stopped answering",
     12},
    {"WrongEcho",
     {"--wrong-echo-at", "2"},
     {},
     true,
     kWrongEcho,
     "frame 1 byte 2 (0x11) came back as 0xEE",
     2},
};

inline void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

// The arguments of an EndCase's run to port comN.
inline Args EndCaseArgs(const EndCase& c, const int port) {
    Args args = c.options;
    args.insert(args.end(),
                {"-p", (c.portInCapitals ? "COM" : "com") + std::to_string(port), "HELLO"});
    return args;
}

// The exit status, the port's line and how much of the download the sign got.
inline void ExpectEnd(const EndCase& c, const int port, const test_support::ProgramRun& run,
                      const Bytes& received) {
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.errors, OutcomeLine(port, c.outcome));
    EXPECT_EQ(received, Bytes(kHelloLine.begin(),
                              kHelloLine.begin() + static_cast<std::ptrdiff_t>(c.delivered)));
}

} // namespace ledsign::send_test
