// ledsign-send run as a process: its usage errors, its help, the frames of --dry-run byte for
// byte, its texts refused or cleaned, and --list-ports and --set-port against a fake sysfs and
// device folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_devices.h"
#include "support/file_bytes.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ledsign::test_support::FakeDevices;
using ledsign::test_support::ProgramRun;
using ledsign::test_support::RunProgram;
using ledsign::test_support::TempDir;
using Args = std::vector<std::string>;

// The exit statuses these tests expect. kBadUsage and kTextRefused match send_cases.h, and 6 is
// the code the help text gives for standard output or standard error that cannot be written.
constexpr int kBadUsage = 2;
constexpr int kTextRefused = 3;
constexpr int kOutputError = 6;
// Every usage error ends with this hint on standard error, right after its message line.
constexpr const char* kTryHelp = "Try 'ledsign-send --help' for more.\n";

// Runs the built program, whose path the build supplies as LEDSIGN_SEND_PATH, and returns its exit
// status, standard output and standard error.
ProgramRun Send(const Args& args) {
    return RunProgram(LEDSIGN_SEND_PATH, args);
}

// Splits text into lines. getline drops each newline, and a final newline adds no empty entry, so
// "a\nb\n" gives {"a", "b"}; comparing the whole vector therefore also catches extra lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// ---- usage errors ----

struct UsageCase {
    // This name becomes the gtest case name, so it may hold only letters, digits and underscores.
    const char* name;
    Args args;
    std::string message; // what follows "ledsign-send: "
};

class UsageError : public testing::TestWithParam<UsageCase> {};

// Every usage error must give status 2, leave standard output empty, and write exactly one message
// line plus the hint.
TEST_P(UsageError, SaysWhatIsWrongAndExitsWithTwo) {
    const UsageCase& c = GetParam();
    const ProgramRun run = Send(c.args);
    EXPECT_EQ(run.status, kBadUsage);
    EXPECT_EQ(run.errors, "ledsign-send: " + c.message + "\n" + kTryHelp);
    EXPECT_EQ(run.output, "");
}

// The duplicate cases show how ports are compared. Case is ignored (com2 equals COM2), a bare
// device name counts as its /dev path, and a network URL's scheme case and trailing slash are
// ignored. The message quotes the second spelling exactly as it was given.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageError,
    testing::Values(
        UsageCase{"UnknownLongOption",
                  {"--colour", "red"},
                  "unknown option '--colour' (a text that starts with '-' goes after --)"},
        UsageCase{"UnknownShortOptionInACluster",
                  {"-qx"},
                  "unknown option '-x' (a text that starts with '-' goes after --)"},
        UsageCase{"TextThatLooksLikeAnOption",
                  {"-5% OFF"},
                  "unknown option '-5% OFF' (a text that starts with '-' goes after --)"},
        UsageCase{"PortWithoutValue",
                  {"HELLO", "-p"},
                  "option -p needs a port: com1 to com4 or a device"},
        UsageCase{"NoSuchPort",
                  {"--port", "com5"},
                  "there is no port 'com5'; the ports are com1 to com4, or give a device path"},
        UsageCase{"PortAsABareNumber",
                  {"-p", "2"},
                  "port '2' is no port name; say com2 or give a device path"},
        UsageCase{"PortTwice", {"-p", "com2", "--port=COM2"}, "port 'COM2' given twice"},
        UsageCase{
            "DeviceTwice", {"-p", "/dev/ttyUSB0", "-p", "ttyUSB0"}, "port 'ttyUSB0' given twice"},
        UsageCase{"NetworkPortTwice",
                  {"-p", "socket://sign:4001", "-p", "SOCKET://sign:4001/"},
                  "port 'SOCKET://sign:4001/' given twice"},
        UsageCase{"SpeedZero",
                  {"-s", "0"},
                  "option -s needs a speed from 1 to 9, or four of them separated by commas, "
                  "not '0'"},
        UsageCase{"SpeedTen",
                  {"--speed=10"},
                  "option --speed needs a speed from 1 to 9, or four of them separated by "
                  "commas, not '10'"},
        UsageCase{"TwoSpeeds",
                  {"-s", "1,2"},
                  "option -s needs a speed from 1 to 9, or four of them separated by commas, "
                  "not '1,2'"},
        UsageCase{"FiveLuminances",
                  {"-l1,2,3,4,5"},
                  "option -l needs a luminance from 1 to 9, or four of them separated by "
                  "commas, not '1,2,3,4,5'"},
        UsageCase{"EmptyLuminanceItem",
                  {"--luminance", "1,,2,3"},
                  "option --luminance needs a luminance from 1 to 9, or four of them "
                  "separated by commas, not '1,,2,3'"},
        UsageCase{"FiveTexts",
                  {"A", "B", "C", "D", "E"},
                  "at most four texts, for slots 1 to 4; 'E' is a fifth"},
        UsageCase{"FlagWithValue", {"--strict=yes", "A"}, "option --strict takes no value"},
        UsageCase{"LastWithText",
                  {"--last", "A"},
                  "option --last sends the texts from the history; give no text with it, not "
                  "'A'"},
        UsageCase{"LastWithSpeed",
                  {"-l", "3", "--last"},
                  "option --last sends each text with its own speed and luminance; it cannot "
                  "be combined with -l"},
        UsageCase{"ListPortsWithText",
                  {"--list-ports", "A"},
                  "option --list-ports takes no text, not 'A'"},
        UsageCase{"ListPortsWithPort",
                  {"-p", "com1", "--list-ports"},
                  "option --list-ports cannot be combined with -p"},
        UsageCase{"ListAndSetPort",
                  {"--list-ports", "--set-port", "1", "/dev/ttyUSB0"},
                  "options --list-ports and --set-port cannot be combined"},
        UsageCase{"SetPortWithoutDevice",
                  {"--set-port", "1"},
                  "option --set-port needs a port number 1 to 4 and a device"},
        UsageCase{"SetPortFive",
                  {"--set-port", "5", "/dev/ttyUSB0"},
                  "option --set-port needs a port number 1 to 4, not '5'"},
        UsageCase{"SetPortWithDryRun",
                  {"--set-port=1", "/dev/ttyUSB0", "--dry-run"},
                  "option --set-port cannot be combined with --dry-run"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

// ---- help and version ----

TEST(SendHelp, ListsEveryOptionAndEveryExitCodeOnStandardOutput) {
    // --help answers even beside a mistake.
    const ProgramRun run = Send({"--bogus", "--help"});
    // --help answers even after an unknown option: status 0, and nothing at all on standard error.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    ASSERT_TRUE(run.output.starts_with("Usage: ledsign-send [OPTION]... [TEXT1 [TEXT2 [TEXT3 "
                                       "[TEXT4]]]]\n"));
    // Each entry is searched as two spaces, the option, then a space or a newline. A passing
    // mention of the option elsewhere in the text therefore does not count as its entry.
    for (const char* option :
         {"-p, --port PORT", "-s, --speed N[,N,N,N]", "-l, --luminance N[,N,N,N]", "--strict",
          "--last", "--fast", "--dry-run", "-q, --quiet", "--list-ports", "--set-port N DEVICE",
          "--help", "--version"}) {
        const std::string entry = "  " + std::string(option);
        EXPECT_TRUE(run.output.find(entry + " ") != std::string::npos ||
                    run.output.find(entry + "\n") != std::string::npos)
            << option;
    }
    // Each exit code is matched together with the newline before it, so it must start its own line
    // with a two-space indent. The signal statuses and the several-ports rule are checked as
    // phrases.
    for (const char* code :
         {"\n  0   sent", "\n  1   a port cannot be opened", "\n  2   bad usage",
          "\n  3   a text refused", "\n  4   no response", "\n  5   wrong echo",
          "\n  6   standard output or standard error could not be written",
          "\n  7   internal error", "\n  129, 130, 143\n", "stopped by SIGHUP, SIGINT or SIGTERM",
          "\nWith several ports, the exit status is the worst"}) {
        EXPECT_NE(run.output.find(code), std::string::npos) << code;
    }
    // The test-only options are not for users.
    EXPECT_EQ(run.output.find("--test-"), std::string::npos);
}

TEST(SendHelp, VersionNamesTheProgram) {
    const ProgramRun run = Send({"--version"});
    // --version must give status 0 and exactly one line that starts with the program's name.
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.output.starts_with("ledsign-send ")) << run.output;
    EXPECT_EQ(Lines(run.output).size(), 1u);
}

// ---- output that cannot be written ----

class FullDisk : public testing::TestWithParam<Args> {};

// A script that saves what it reads to a full disk must not get an empty file and success.
TEST_P(FullDisk, OutputThatCannotBeWrittenIsAnErrorOfItsOwn) {
    // Standard output goes to /dev/full, where every write fails with ENOSPC. Finish waits for the
    // program and gathers its status and output.
    const ProgramRun run = ledsign::test_support::StartedProgram(LEDSIGN_SEND_PATH, GetParam(),
                                                                 {.outputTo = "/dev/full"})
                               .Finish();
    EXPECT_EQ(run.status, kOutputError);
    EXPECT_EQ(run.errors, "ledsign-send: cannot write to standard output: No space left on "
                          "device\n");
}

// Each case is named after the letters of its first argument, so "--dry-run" gives "dryrun"; gtest
// names cannot hold dashes.
INSTANTIATE_TEST_SUITE_P(Cases, FullDisk,
                         testing::Values(Args{"--dry-run", "A"}, Args{"--help"}, Args{"--version"}),
                         [](const testing::TestParamInfo<Args>& info) {
                             std::string name;
                             for (const char c : info.param.front()) {
                                 if (std::isalpha(static_cast<unsigned char>(c))) {
                                     name.push_back(c);
                                 }
                             }
                             return name;
                         });

// A reader that went away (`| true`, `2>&1 | true`) makes a failed write with the status of
// its own, never a program ended by SIGPIPE; whatever else can be written still is.
TEST(ReaderGone, FromStandardOutputOrStandardErrorIsAFailedWrite) {
    using ledsign::test_support::ErrorsTo;
    // Standard output's reader has already gone, so writes fail with EPIPE. The program must still
    // end with status 6 and a message, and must not be ended by SIGPIPE.
    const ProgramRun noOutput =
        ledsign::test_support::StartedProgram(LEDSIGN_SEND_PATH, {"--dry-run", "A"},
                                              {.outputReaderGone = true})
            .Finish();
    EXPECT_EQ(noOutput.status, kOutputError);
    EXPECT_EQ(noOutput.errors, "ledsign-send: cannot write to standard output: Broken pipe\n");

    // The warning about the dropped character cannot be written; the frames still are.
    const ProgramRun noErrors =
        ledsign::test_support::StartedProgram(LEDSIGN_SEND_PATH, {"--dry-run", "H\xC3\x89LLO"},
                                              {.errorsTo = ErrorsTo::Gone})
            .Finish();
    // With standard error gone, the warning cannot be written, so the status is 6. Yet all four
    // frames still reach standard output, and the first frame lacks the dropped character.
    EXPECT_EQ(noErrors.status, kOutputError);
    EXPECT_EQ(Lines(noErrors.output).size(), 4u);
    EXPECT_TRUE(noErrors.output.starts_with("CC 11 04 07 0B 0B 0E\n")) << noErrors.output;
}

// ---- --dry-run ----

struct FramesCase {
    // The name becomes the gtest case name. The frames are compared line by line with the
    // program's output.
    const char* name;
    Args args;
    std::vector<std::string> frames; // written out by hand from the frame format
};

class DryRun : public testing::TestWithParam<FramesCase> {};

// --dry-run always goes first, then the case's arguments. The frames are expected one per line, as
// uppercase hex bytes separated by spaces, with nothing on standard error and status 0.
TEST_P(DryRun, PrintsTheFourFramesInHexAndSendsNothing) {
    const FramesCase& c = GetParam();
    Args args{"--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = Send(args);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(Lines(run.output), c.frames);
    EXPECT_EQ(run.errors, "");
}

// The hex of count letter A's, each written as " 00" ready to append to a frame's start;
// HexOfLetters(2) gives " 00 00".
std::string HexOfLetters(const std::size_t count) {
    std::string hex;
    for (std::size_t i = 0; i < count; ++i) {
        hex += " 00"; // A
    }
    return hex;
}

// Default levels give 0x11. "-l 9" alone gives 0x91: luminance 9 in the high half, speed 1 in the
// low half. In PerSlotLevels, slot 3 with speed 9 and luminance 7 gives 0x79. An empty text still
// fills its slot, and "-qs9" is -q followed by -s9. LongestText shows that 120 characters are
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, DryRun,
    testing::Values(
        FramesCase{"NoTexts", {}, {"CC 11 00", "CD 11 00", "CE 11 00", "CF 11 00"}},
        FramesCase{"OneLuminanceForAll",
                   {"-l", "9", "A"},
                   {"CC 91 01 00", "CD 91 00", "CE 91 00", "CF 91 00"}},
        // Speed in the low half, luminance in the high half; one value per slot.
        FramesCase{"PerSlotLevels",
                   {"-s", "1,5,9,2", "--luminance=1,3,7,8", "", "HELLO"},
                   {"CC 11 00", "CD 35 05 07 04 0B 0B 0E", "CE 79 00", "CF 82 00"}},
        FramesCase{"UpperCasedWithDigitsAndSpace",
                   {"hello 1"},
                   {"CC 11 07 07 04 0B 0B 0E 1B 33", "CD 11 00", "CE 11 00", "CF 11 00"}},
        // Bundled short options, a port that is never opened, and a text after "--".
        FramesCase{"TextAfterDoubleDash",
                   {"-qs9", "-l2", "-p", "com3", "--", "-10%", "-"},
                   {"CC 29 04 2D 33 32 20", "CD 29 01 2D", "CE 29 00", "CF 29 00"}},
        FramesCase{"LongestText",
                   {"", "", "", std::string(120, 'A')},
                   {"CC 11 00", "CD 11 00", "CE 11 00", "CF 11 78" + HexOfLetters(120)}}),
    [](const testing::TestParamInfo<FramesCase>& info) { return info.param.name; });

// ---- texts refused or cleaned ----

TEST(SendText, DroppedCharactersAreNamedInOneWarningPerText) {
    // Text 1's three dropped characters are counted and named in a single warning, and a newline
    // is named in words. Text 2 gets no warning, and without --strict the status stays 0.
    const ProgramRun run = Send({"--dry-run", "caf\u00e9 [1]", "ok", "line\none"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Lines(run.output),
              (std::vector<std::string>{"CC 11 05 02 00 05 1B 33", "CD 11 02 0E 0A",
                                        "CE 11 07 0B 08 0D 04 0E 0D 04", "CF 11 00"}));
    EXPECT_EQ(run.errors, "ledsign-send: warning: text 1: dropped 3 characters the sign cannot "
                          "show: '\u00e9' (U+00E9), '[', ']'\n"
                          "ledsign-send: warning: text 3: dropped 1 character the sign cannot "
                          "show: newline\n");
}

// Text from outside reaches a terminal shown, never obeyed: escape sequences that would
// retitle and clear it, and characters that would turn the rest of a line around.
TEST(SendText, WhatComesFromOutsideIsShownEscaped) {
    // A port name is looked up under /dev, and ESC and BEL come back as \x1B and \x07. A port that
    // cannot be opened gives status 1.
    const ProgramRun port = Send({"-p", "ttyX\x1b]0;TITLE\a\x1b[2J", "A"});
    EXPECT_EQ(port.status, 1);
    EXPECT_EQ(port.errors, "ledsign-send: /dev/ttyX\\x1B]0;TITLE\\x07\\x1B[2J: no such device\n");

    // These two characters are named only by code point, without the quoted character that é gets.
    const ProgramRun text = Send({"--dry-run", "A\u061cB\u202eC"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.errors, "ledsign-send: warning: text 1: dropped 2 characters the sign cannot "
                           "show: U+061C, U+202E\n");

    // Even the echo of an unknown option is escaped.
    const ProgramRun usage = Send({"--\x1b[2J"});
    EXPECT_EQ(usage.status, kBadUsage);
    EXPECT_EQ(usage.errors, "ledsign-send: unknown option '--\\x1B[2J' (a text that starts with "
                            "'-' goes after --)\n" +
                                std::string(kTryHelp));
}

// The same frames and the same words whatever the locale says, without one too.
TEST(SendText, BehavesTheSameInEveryLocale) {
    // Three environments: no LANG, LANG=C and LANG=C.UTF-8. Each run first removes every locale
    // variable, so only the one given applies, and frames and warnings must come out identical.
    for (const std::vector<std::pair<std::string, std::string>>& locale :
         std::vector<std::vector<std::pair<std::string, std::string>>>{
             {}, {{"LANG", "C"}}, {{"LANG", "C.UTF-8"}}}) {
        SCOPED_TRACE(locale.empty() ? "LANG unset" : locale.front().second);
        const ProgramRun run =
            ledsign::test_support::StartedProgram(
                LEDSIGN_SEND_PATH, {"--dry-run", "caf\u00e9 \u202e1"},
                {.unsetEnvironment = {"LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANGUAGE"},
                 .environment = locale})
                .Finish();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Lines(run.output),
                  (std::vector<std::string>{"CC 11 05 02 00 05 1B 33", "CD 11 00", "CE 11 00",
                                            "CF 11 00"}));
        EXPECT_EQ(run.errors, "ledsign-send: warning: text 1: dropped 2 characters the sign "
                              "cannot show: '\u00e9' (U+00E9), U+202E\n");
    }
}

// With --strict, every refused text is reported before anything is printed: text 1 for its
// character and text 3 for its length of 121. The empty text 2 passes, and the status is 3.
TEST(SendText, RefusedTextsAreAllNamedAndNothingIsPrinted) {
    const ProgramRun run = Send({"--dry-run", "--strict", "a_b", "", std::string(121, 'A')});
    EXPECT_EQ(run.status, kTextRefused);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors,
              "ledsign-send: text 1 holds characters the sign cannot show: '_' (refused with "
              "--strict)\n"
              "ledsign-send: text 3 is 121 characters long; the sign takes at most 120\n");
}

// ---- --list-ports and --set-port ----

// A copy of the program in a folder of its own, where its COM1 to COM4 live, and a fake
// sysfs and device folder for it to look at.
class SendPorts : public testing::Test {
protected:
    // The program is copied into a bin folder of its own, since COM1 to COM4 live beside it. The
    // fake holds the typical devices plus "notes", a plain file that is not a device.
    SendPorts() {
        fs::create_directory(Bin());
        fs::copy_file(LEDSIGN_SEND_PATH, Bin() / "ledsign-send");
        m_fake.AddTypicalDevices();
        m_fake.AddPlainFile("notes");
    }

    fs::path Bin() const { return m_folder / "bin"; }
    fs::path Com(const int port) const { return Bin() / ("COM" + std::to_string(port)); }
    // Appends the test-only options so that the copy reads the fake sysfs, device folder and lock
    // folder rather than the system's. They come after the caller's own arguments.
    ProgramRun Run(Args args) const {
        args.insert(args.end(), {"--test-sysfs-root", m_fake.Sys().string(),
                                 "--test-device-folder=" + m_fake.Dev().string(),
                                 "--test-lock-folder", m_locks.Path().string()});
        return RunProgram(Bin() / "ledsign-send", args);
    }
    std::string Dev(const std::string& name) const { return m_fake.DevicePath(name).string(); }

    // The by-id name the fake gives the FTDI adapter, which is ttyUSB0, as the listings below
    // show.
    static constexpr const char* kById = FakeDevices::kFtdiById;
    // Where other serial programs' port locks are written, as the kernel's name of the
    // terminal behind a device says.
    void LockAs(const std::string& device, const long long pid) const {
        // Writes the pid right-aligned in ten columns with a newline. Sixteen bytes hold those
        // eleven characters and the terminator.
        char text[16];
        std::snprintf(text, sizeof text, "%10lld\n", pid);
        // canonical follows the device's links to the pseudo-terminal behind it. The lock file is
        // therefore named after that terminal, not after the fake device's name.
        const fs::path terminal = fs::canonical(m_fake.DevicePath(device));
        std::ofstream(m_locks / ("LCK..pts_" + terminal.filename().string())) << text;
    }

    TempDir m_folder;
    TempDir m_locks;
    FakeDevices m_fake;
};

// com2, through the by-id link, and com4, through the plain device path, both reach ttyUSB0, so
// its line shows com=com2,com4. com1 leads to a pseudo-terminal, so it gets a note on standard
// error instead of a line.
TEST_F(SendPorts, ListsOneLinePerDeviceForScripts) {
    fs::create_symlink(m_fake.ById(kById), Com(2));
    fs::create_symlink(Dev("ttyUSB0"), Com(4));
    const ledsign::test_support::PtyPair simulator;
    fs::create_symlink(simulator.SlavePath(), Com(1));
    // A running process holds the adapter; the lock of one that has ended holds nothing.
    LockAs("ttyUSB0", ::getpid());
    LockAs("ttyACM0", 999999999);

    const ProgramRun run = Run({"--list-ports"});
    EXPECT_EQ(run.status, 0);
    // Every line has the same fields in the same order; a missing value shows as "-" and an empty
    // name as "".
    EXPECT_EQ(Lines(run.output),
              (std::vector<std::string>{
                  Dev("ttyACM0") + " by-id=- driver=cdc_acm usb=2341:0043 manufacturer=\"Arduino "
                                   "(www.arduino.cc)\" product=\"Uno\" com=- access=yes join=- "
                                   "held-by=-",
                  Dev("ttyS0") + " by-id=- driver=serial usb=- manufacturer=\"\" product=\"\" "
                                 "com=- access=yes join=- held-by=-",
                  Dev("ttyUSB0") + " by-id=" + m_fake.ById(kById).string() +
                      " driver=ftdi_sio usb=0403:6001 manufacturer=\"FTDI\" "
                      "product=\"FT232R USB UART\" com=com2,com4 access=yes join=- held-by=" +
                      std::to_string(::getpid()),
                  Dev("ttyUSB10") + " by-id=- driver=pl2303 usb=067b:2303 manufacturer=\"\" "
                                    "product=\"\" com=- access=yes join=- held-by=-"}));
    // A port set to no serial device gets a word for a person.
    EXPECT_EQ(run.errors, "ledsign-send: com1 leads to " + simulator.SlavePath().string() +
                              ", pseudo-terminal\n");
}

// An adapter's latency timer where its driver tells it, and a line for each network port that
// com1 to com4 lead to.
TEST_F(SendPorts, ListsTheLatencyTimerAndTheNetworkPorts) {
    // Only the adapter given a latency timer gets a latency field, written in milliseconds.
    m_fake.AddUsb({.tty = "ttyUSB1",
                   .productId = "6015",
                   .product = "FT231X USB UART",
                   .latencyTimer = "16"});
    // A COM file that holds a URL makes a network port. The rfc2217 URL with and without a
    // trailing slash counts as one port, listed once for com1,com4 without the slash.
    std::ofstream(Com(1)) << "rfc2217://Sign-Hall:2001\n";
    std::ofstream(Com(3)) << "socket://[::1]:4001\n";
    std::ofstream(Com(4)) << "rfc2217://Sign-Hall:2001/\n";
    const ProgramRun run = Run({"--list-ports"});
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = Lines(run.output);
    // Seven lines: the four typical devices, then ttyUSB1 at index 3, then the two network ports.
    ASSERT_EQ(lines.size(), 7u) << run.output;
    EXPECT_TRUE(lines[3].starts_with(Dev("ttyUSB1") + " by-id=- driver=ftdi_sio usb=0403:6015 "))
        << lines[3];
    EXPECT_TRUE(lines[3].ends_with(" held-by=- latency=16ms")) << lines[3];
    // lines[2] is ttyUSB0, whose fake has no timer, so its line ends at held-by.
    EXPECT_TRUE(lines[2].ends_with(" held-by=-")) << "no timer in sysfs, no field";
    EXPECT_EQ(lines[5], "rfc2217://Sign-Hall:2001 network=rfc2217 com=com1,com4");
    EXPECT_EQ(lines[6], "socket://[::1]:4001 network=socket com=com3");
    EXPECT_EQ(run.errors, "");
}

TEST_F(SendPorts, SetPortWritesTheUrlOfANetworkPort) {
    fs::create_symlink(Dev("ttyUSB0"), Com(2));
    // The URL is stored with its scheme in lower case and without the trailing slash, in a plain
    // file that takes the place of the link.
    const ProgramRun run = Run({"--set-port", "2", "RFC2217://[::1]:2001/"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "ledsign-send: com2 now leads to rfc2217://[::1]:2001\n");
    EXPECT_EQ(ledsign::test_support::ReadFileBytes(Com(2)), "rfc2217://[::1]:2001\n");
    // Such a file is the program's own: a device may take its place again.
    EXPECT_EQ(Run({"--set-port", "2", "ttyUSB0"}).status, 0);
    EXPECT_EQ(fs::read_symlink(Com(2)), m_fake.ById(kById));

    // A URL without a port number is refused with status 1.
    const ProgramRun bad = Run({"--set-port", "2", "socket://sign"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.errors, "ledsign-send: socket://sign: not a network port: the port number is "
                          "missing (socket://HOST:PORT or rfc2217://HOST:PORT)\n");
    // A file that does not hold a URL is left alone: the command fails, and the file keeps its
    // five bytes "mine\n".
    std::ofstream(Com(4)) << "mine\n";
    EXPECT_EQ(Run({"--set-port", "4", "socket://sign:4001"}).status, 1);
    EXPECT_EQ(fs::file_size(Com(4)), 5u);
}

TEST_F(SendPorts, ListsNamesFromOutsideEscaped) {
    // The manufacturer holds U+202E and quotes, and the product holds escape sequences with BEL.
    m_fake.AddUsb({.tty = "ttyUSB1",
                   .manufacturer = "\u202eBAD \"Ltd\"",
                   .product = "Sign\x1b]0;TITLE\a\x1b[2J"});
    const ProgramRun run = Run({"--list-ports"});
    EXPECT_EQ(run.status, 0);
    // Shown escaped, then quoted as every name is (a quote and a backslash behind a backslash).
    EXPECT_NE(run.output.find(" manufacturer=\"U+202EBAD \\\"Ltd\\\"\" product=\"Sign\\\\x1B]0;"
                              "TITLE\\\\x07\\\\x1B[2J\" "),
              std::string::npos)
        << run.output;
    // No raw ESC or BEL may reach the listing.
    EXPECT_EQ(run.output.find_first_of("\x1b\a"), std::string::npos);
}

// Listing to a full disk fails with status 6, like the other unwritable output.
TEST_F(SendPorts, ListingToAFullDiskIsAnError) {
    const ProgramRun run = ledsign::test_support::StartedProgram(
                               Bin() / "ledsign-send",
                               {"--list-ports", "--test-sysfs-root", m_fake.Sys().string(),
                                "--test-device-folder", m_fake.Dev().string()},
                               {.outputTo = "/dev/full"})
                               .Finish();
    EXPECT_EQ(run.status, kOutputError);
    EXPECT_EQ(run.errors, "ledsign-send: cannot write to standard output: No space left on "
                          "device\n");
}

// An empty fake gives status 0, no output, and one note saying there are no serial devices.
TEST_F(SendPorts, SaysSoWhenThereIsNoSerialDevice) {
    const FakeDevices empty;
    const ProgramRun run = RunProgram(Bin() / "ledsign-send",
                                      {"--list-ports", "--test-sysfs-root", empty.Sys().string(),
                                       "--test-device-folder", empty.Dev().string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "ledsign-send: no serial devices found\n");
}

// The bare name ttyUSB0 is linked through its stable by-id path, not through the name as given.
TEST_F(SendPorts, SetPortLinksTheStableNameOfTheDevice) {
    const ProgramRun run = Run({"--set-port", "3", "ttyUSB0"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(fs::read_symlink(Com(3)), m_fake.ById(kById));
    EXPECT_EQ(run.errors, "ledsign-send: com3 now leads to " + m_fake.ById(kById).string() + "\n");
    // The listing agrees.
    EXPECT_NE(Run({"--list-ports"}).output.find(" com=com3 "), std::string::npos);
}

TEST_F(SendPorts, SetPortReplacesAnOlderLinkAndMakesARelativeDeviceAbsolute) {
    fs::create_symlink("/dev/null", Com(2));
    // substr(1) drops the leading slash. The working folder is / only during the run and is
    // restored before any check, so a failing expectation cannot leave the test in /.
    const fs::path relative = Dev("ttyACM0").substr(1); // from /, without its leading slash
    const fs::path working = fs::current_path();
    fs::current_path("/");
    // -q silences the note, and --set-port also accepts the port as com2.
    const ProgramRun run = Run({"-q", "--set-port=com2", relative.string()});
    fs::current_path(working);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(fs::read_symlink(Com(2)), fs::path(Dev("ttyACM0")));
}

struct RefusedCase {
    const char* name;
    std::string device; // a name in the fake device folder
    std::string before; // the message around the device's path
    std::string after;
};

// The SendPorts fixture, parameterised by a RefusedCase.
class SetPortRefused : public SendPorts, public testing::WithParamInterface<RefusedCase> {};

// COM1 is first linked to /dev/null, so the test can check that a refused device leaves that link
// untouched.
TEST_P(SetPortRefused, LeavesTheEntryAloneAndExitsWithOne) {
    const RefusedCase& c = GetParam();
    fs::create_symlink("/dev/null", Com(1));
    const ProgramRun run = Run({"--set-port", "1", Dev(c.device)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "ledsign-send: " + c.before + Dev(c.device) + c.after + "\n");
    EXPECT_EQ(fs::read_symlink(Com(1)), "/dev/null");
}

// Two ways to refuse a device: a name that does not exist, and a plain file that is not a
// character device.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetPortRefused,
    testing::Values(RefusedCase{"NoSuchDevice", "ttyUSB7", "there is no device ", ""},
                    RefusedCase{"NotADevice", "notes", "",
                                " is not a serial device (not a character device)"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// A regular file at COM4 is never replaced; the command fails with status 1, and the file's
// content stays as it was.
TEST_F(SendPorts, SetPortNeverReplacesAnythingButALink) {
    std::ofstream(Com(4)) << "mine\n";
    const ProgramRun run = Run({"--set-port", "4", "ttyUSB0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "ledsign-send: " + Com(4).string() +
                              " exists and is not a symbolic link; not replacing it\n");
    EXPECT_EQ(ledsign::test_support::ReadFileBytes(Com(4)), "mine\n");
}

} // namespace
