// How ledsign-send words a download's outcome and a refused build.

#include "send/outcome_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace ledsign::send_test {

using send::DescribeOutcome;
using send::DescribeRefusal;
namespace {

using Kind = download::DownloadOutcome::Kind;

// One row of the table-driven DescribeOutcome test: a name that becomes part of the gtest case
// name, the outcome to describe, and the exact sentence expected back.
struct DescribeCase {
    const char* name;
    download::DownloadOutcome outcome;
    std::string words;
};

// gtest uses this overload to print a parameter when a case fails, so a failure report shows the
// case's name rather than gtest's default print of the struct's bytes.
void PrintTo(const DescribeCase& c, std::ostream* out) {
    *out << c.name;
}

// Builds an outcome that stopped in a given frame at a given byte position, with the byte that was
// sent; received defaults to 0 because only a wrong echo has a byte that came back.
download::DownloadOutcome Stopped(const Kind kind, const int frame, const int position,
                                  const std::uint8_t sent, const std::uint8_t received = 0) {
    download::DownloadOutcome outcome;
    outcome.kind = kind;
    outcome.frame = frame;
    outcome.position = position;
    outcome.sent = sent;
    outcome.received = received;
    return outcome;
}

// The same kind of stop as a plain NoResponse, but with a line error whose reason is
// ConnectionClosed; the expected words show that reason taking the place of "the sign stopped
// answering".
download::DownloadOutcome ServerGone() {
    download::DownloadOutcome outcome = Stopped(Kind::NoResponse, 3, 1, 0xCE);
    // Gives lineError a default PortError first, so that the next line can set the reason through
    // it.
    outcome.lineError = link::PortError{};
    outcome.lineError->reason = link::PortError::Reason::ConnectionClosed;
    return outcome;
}

class DescribeOutcomeTest : public testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeOutcomeTest, SaysWhereTheSignStopped) {
    EXPECT_EQ(DescribeOutcome(GetParam().outcome), GetParam().words);
}

// A default-built outcome is expected to read as delivered. The last lambda names each instance
// after its case, for example Outcomes/DescribeOutcomeTest.SaysWhereTheSignStopped/WrongEcho.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, DescribeOutcomeTest,
    testing::Values(
        DescribeCase{"Delivered", {}, "all four messages delivered"},
        DescribeCase{"NoResponse", Stopped(Kind::NoResponse, 2, 5, 0x41),
                     "frame 2 byte 5 (0x41) was not echoed; the sign stopped answering"},
        DescribeCase{"ServerGone", ServerGone(),
                     "frame 3 byte 1 (0xCE) was not echoed; connection closed by the server"},
        DescribeCase{"WrongEcho", Stopped(Kind::WrongEcho, 4, 1, 0xCF, 0x30),
                     "frame 4 byte 1 (0xCF) came back as 0x30"}),
    [](const auto& info) { return std::string(info.param.name); });

// One row for DescribeRefusal: a BuildResult given as status, message number and offending
// character, and the sentence expected back.
struct RefusalCase {
    const char* name;
    signtext::BuildResult refused;
    std::string words;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class DescribeRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(DescribeRefusalTest, NamesTheSlotAndWhy) {
    EXPECT_EQ(DescribeRefusal(GetParam().refused), GetParam().words);
}

// A printable character is shown quoted, while a control character such as tab is shown as 0x09.
// For TooLong the character field is 0 and plays no part in the words.
INSTANTIATE_TEST_SUITE_P(
    Refusals, DescribeRefusalTest,
    testing::Values(RefusalCase{"IllegalCharacter",
                                {signtext::BuildStatus::IllegalCharacter, 3, '_'},
                                "message 3 holds '_', which the sign cannot show"},
                    RefusalCase{"IllegalControlCharacter",
                                {signtext::BuildStatus::IllegalCharacter, 1, '\t'},
                                "message 1 holds 0x09, which the sign cannot show"},
                    RefusalCase{"TooLong",
                                {signtext::BuildStatus::TooLong, 2, 0},
                                "message 2 is longer than 120 characters"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ledsign::send_test
