// ledsign-sim's command line read on its own: the values each option takes, and what is
// refused as bad usage (the program then exits with 2 and makes no link, see sign_sim_test).

#include "sim_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ledsign::tools_test {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using tools::SimAction;
using tools::SimCommandLine;

// Puts the program name first, as a real argv has it, then a pointer into each string of `args`,
// which outlives the parse call.
SimCommandLine Parse(const Args& args) {
    std::vector<const char*> argv{"ledsign-sim"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    return tools::ParseSimCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(SimOptions, WithoutOptionsRunsWithTheDefaults) {
    const SimCommandLine parsed = Parse({});
    // Asserted so that the checks on the options below never run against a command line that was
    // refused.
    ASSERT_EQ(parsed.usageError, std::nullopt);
    EXPECT_EQ(parsed.action, SimAction::Run);
    EXPECT_TRUE(parsed.options.link.empty());
    EXPECT_FALSE(parsed.options.show);
    EXPECT_FALSE(parsed.options.line.wire);
    EXPECT_EQ(parsed.options.line.delay, 0ms);
    // Zero is what an absent --stop-echo-at leaves, and the option itself refuses zero, so zero
    // here can only mean unset.
    EXPECT_EQ(parsed.options.line.faults.stopEchoAt, 0u);
    EXPECT_EQ(parsed.options.log, std::nullopt);
}

TEST(SimOptions, TakesEachValueAfterEqualsOrAsTheNextArgument) {
    // Mixes the --name=value and --name value forms, with each flag given alone.
    const SimCommandLine parsed = Parse({"--link", "/tmp/COM3", "--show", "--wire", "--delay=250",
                                         "--stop-echo-at", "7", "--wrong-echo-at=8", "--surplus-at",
                                         "1000000", "--idle-chatter", "--log", "bytes.log"});
    ASSERT_EQ(parsed.usageError, std::nullopt);
    const tools::SimOptions& options = parsed.options;
    EXPECT_EQ(options.link, "/tmp/COM3");
    EXPECT_TRUE(options.show);
    EXPECT_TRUE(options.line.wire);
    EXPECT_EQ(options.line.delay, 250ms);
    EXPECT_EQ(options.line.faults.stopEchoAt, 7u);
    EXPECT_EQ(options.line.faults.wrongEchoAt, 8u);
    // One million is accepted, while 1000001 is refused below, so the upper bound of
    // --surplus-at's neighbour --stop-echo-at and this value both sit at one million inclusive.
    EXPECT_EQ(options.line.faults.surplusAt, 1'000'000u);
    EXPECT_TRUE(options.line.faults.idleChatter);
    EXPECT_EQ(options.log, "bytes.log");
}

// Numbers are decimal, whatever digits they start with; the last of an option given twice
// counts.
TEST(SimOptions, ReadsNumbersInDecimalAndTheLastOfTwo) {
    // "010" gives 10 ms, not the 8 an octal reading would give, and "09", which is no valid octal
    // number, gives 9; the second --stop-echo-at and the second --link replace the first.
    const SimCommandLine parsed = Parse({"--delay", "010", "--stop-echo-at", "3",
                                         "--stop-echo-at=09", "--link", "a", "--link", "b"});
    ASSERT_EQ(parsed.usageError, std::nullopt);
    EXPECT_EQ(parsed.options.line.delay, 10ms);
    EXPECT_EQ(parsed.options.line.faults.stopEchoAt, 9u);
    EXPECT_EQ(parsed.options.link, "b");
}

TEST(SimOptions, HelpAndVersionAnswerWhateverElseIsGiven) {
    EXPECT_EQ(Parse({"--help"}).action, SimAction::Help);
    // --bogus comes before --help, yet the result is the help action rather than a refusal.
    EXPECT_EQ(Parse({"--wire", "--bogus", "--help"}).action, SimAction::Help);
    EXPECT_EQ(Parse({"--version"}).action, SimAction::Version);
    // The version text is only checked to begin with the program name and a blank.
    EXPECT_TRUE(tools::SimVersionText().starts_with("ledsign-sim "));
}

struct RefusedCase {
    const char* name;
    Args args;
    std::string named; // what the message names: the option or the argument
};

class SimOptionRefused : public testing::TestWithParam<RefusedCase> {};

// Checks only that the message contains the named text, so the wording may change as long as it
// still names the option, the quoted argument or the bound.
TEST_P(SimOptionRefused, IsBadUsageNamingTheOption) {
    const SimCommandLine parsed = Parse(GetParam().args);
    ASSERT_TRUE(parsed.usageError.has_value());
    EXPECT_NE(parsed.usageError->find(GetParam().named), std::string::npos) << *parsed.usageError;
}

// Unparseable numbers are named by their quoted argument, out-of-range ones by their bound (600000
// ms, ten minutes, for --delay; 1000000 for --stop-echo-at), and missing, empty, negative or
// overflowing values by the option; flags refuse any =value.
INSTANTIATE_TEST_SUITE_P(
    Options, SimOptionRefused,
    testing::Values(RefusedCase{"Unknown", {"--bogus"}, "--bogus"},
                    RefusedCase{"ShortUnknown", {"-x"}, "-x"},
                    RefusedCase{"Stray", {"stray"}, "stray"},
                    RefusedCase{"DelayMissing", {"--delay"}, "--delay"},
                    RefusedCase{"DelayNotANumber", {"--delay", "abc"}, "'abc'"},
                    RefusedCase{"DelayNegative", {"--delay", "-5"}, "--delay"},
                    RefusedCase{"DelayFraction", {"--delay", "1.5"}, "'1.5'"},
                    RefusedCase{"DelayHexadecimal", {"--delay", "0x10"}, "'0x10'"},
                    RefusedCase{"DelayWithABlank", {"--delay", " 5"}, "' 5'"},
                    RefusedCase{"DelayOverTenMinutes", {"--delay", "600001"}, "600000"},
                    RefusedCase{"DelayHuge", {"--delay", "99999999999999999999"}, "--delay"},
                    RefusedCase{"StopAtZero", {"--stop-echo-at", "0"}, "--stop-echo-at"},
                    RefusedCase{"StopBeyondAMillion", {"--stop-echo-at", "1000001"}, "1000000"},
                    RefusedCase{"WrongAtWord", {"--wrong-echo-at", "x"}, "--wrong-echo-at"},
                    RefusedCase{"SurplusEmpty", {"--surplus-at="}, "--surplus-at"},
                    RefusedCase{"FlagWithValue", {"--wire=yes"}, "--wire"},
                    RefusedCase{"ShowWithValue", {"--show=no"}, "--show"},
                    RefusedCase{"LinkMissing", {"--link"}, "--link"},
                    RefusedCase{"LinkEmpty", {"--link", ""}, "--link"},
                    RefusedCase{"LogEmpty", {"--log="}, "--log"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

} // namespace
} // namespace ledsign::tools_test
