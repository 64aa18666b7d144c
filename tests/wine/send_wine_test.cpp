// ledsign-send.exe, the Windows build, run under wine against the sign simulator here on the
// Linux side: the frames on the line byte for byte, how a download ends and its exit status,
// port errors, several ports at once, the history beside the program, and texts beyond ASCII
// read from the wide command line. Started by the Windows build's tests
// (tests/wine/CMakeLists.txt), which say in the environment where the program and wine are:
// LEDSIGN_SEND_EXE, LEDSIGN_WINE_RUN (wine-run.sh) and LEDSIGN_WINE_DIR (its prefix and the
// ports/com1 to com4 that wine's COM1 to COM4 lead to).
//
// Each test runs its own copy of the program in a folder of its own, so the history files
// beside it are the test's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "send/send_cases.h"
#include "support/file_bytes.h"
#include "support/run_program.h"
#include "support/ser2net_process.h"
#include "support/sim_log.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ledsign::test_support::ProgramRun;
using ledsign::test_support::SimProcess;
using ledsign::test_support::TempDir;
using namespace ledsign::send_test;
using Lines = std::vector<std::string>;

std::string Environment(const char* name) {
    const char* const value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Windows programs end their lines with CR LF; the words are what is compared.
std::string WithoutCr(std::string text) {
    std::erase(text, '\r');
    return text;
}

class SendUnderWine : public testing::Test {
protected:
    void SetUp() override {
        if (m_exe.empty() || m_wineRun.empty() || m_wineDir.empty()) {
            GTEST_SKIP() << "run by the Windows build's tests, which name the program and wine";
        }
        fs::create_directory(Bin());
        fs::copy_file(m_exe, Bin() / "ledsign-send.exe");
    }

    fs::path Bin() const { return m_folder / "bin"; }
    fs::path History(const int slot) const {
        return Bin() / ("HistoryMsg" + std::to_string(slot) + ".ini");
    }
    // Where wine's COMn leads.
    fs::path Com(const int port) const {
        return fs::path(m_wineDir) / "ports" / ("com" + std::to_string(port));
    }
    fs::path LogOf(const int port) const {
        return m_folder / ("sim" + std::to_string(port) + ".log");
    }

    // A simulated sign on wine's COMn, logging every byte; `faults` are the simulator's options.
    SimProcess& Sign(const int port, Args faults = {}) {
        faults.insert(faults.end(), {"--log", LogOf(port).string()});
        m_signs.push_back(std::make_unique<SimProcess>(Com(port), faults));
        return *m_signs.back();
    }

    ProgramRun Run(const Args& args) const {
        Args command{m_wineDir, (Bin() / "ledsign-send.exe").string()};
        command.insert(command.end(), args.begin(), args.end());
        ProgramRun run = ledsign::test_support::RunProgram(m_wineRun, command, 120s);
        run.output = WithoutCr(run.output);
        run.errors = WithoutCr(run.errors);
        return run;
    }

    Bytes ReceivedBy(const int port) const {
        return ledsign::test_support::ReceivedBytes(ledsign::test_support::ReadSimLog(LogOf(port)));
    }

    std::string m_exe = Environment("LEDSIGN_SEND_EXE");
    std::string m_wineRun = Environment("LEDSIGN_WINE_RUN");
    std::string m_wineDir = Environment("LEDSIGN_WINE_DIR");
    TempDir m_folder;
    std::vector<std::unique_ptr<SimProcess>> m_signs;
};

// ---- the frames on the line ----

class SendPaceUnderWine : public SendUnderWine, public testing::WithParamInterface<bool> {};

TEST_P(SendPaceUnderWine, SendsTheFourFramesByteForByte) {
    SimProcess& sign = Sign(3);
    const ProgramRun run = Run(PerSlotLevelsArgs(3, GetParam()));
    ExpectPerSlotLevelsSent(3, run, ReceivedBy(3), sign);
}

INSTANTIATE_TEST_SUITE_P(Paces, SendPaceUnderWine, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Fast" : "Steady";
                         });

// ---- how a download ends ----

class SendEndUnderWine : public SendUnderWine, public testing::WithParamInterface<EndCase> {};

TEST_P(SendEndUnderWine, NamesWhereTheSignStoppedAndExitsWithItsStatus) {
    Sign(3, GetParam().faults);
    const ProgramRun run = Run(EndCaseArgs(GetParam(), 3));
    ExpectEnd(GetParam(), 3, run, ReceivedBy(3));
}

INSTANTIATE_TEST_SUITE_P(Cases, SendEndUnderWine, testing::ValuesIn(kEndCases),
                         testing::PrintToStringParamName());

// A port beyond com4 is named in the system's device namespace.
TEST_F(SendUnderWine, SendsToADeviceByItsName) {
    Sign(3);
    const ProgramRun run = Run({"-p", "\\\\.\\COM3", "HELLO"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "ledsign-send: \\\\.\\COM3: all four messages delivered\n");
    EXPECT_EQ(ReceivedBy(3), kHelloLine);
}

// wine's COM2 leads to nothing: the reason goes with the port's device, nothing is recorded.
TEST_F(SendUnderWine, PortThatCannotBeHadExitsWithOne) {
    const ProgramRun run = Run({"-p", "com2", "HELLO"});
    EXPECT_EQ(run.status, kPortError);
    EXPECT_EQ(run.errors.rfind("ledsign-send: com2 (\\\\.\\COM2): ", 0), 0U) << run.errors;
    EXPECT_FALSE(fs::exists(History(1)));
}

// Each sign gets the whole download from its own thread; the exit status is the worst.
TEST_F(SendUnderWine, SeveralPortsAtOnceEachWithItsOwnOutcome) {
    Sign(3);
    Sign(4, {"--stop-echo-at", "3"});
    const ProgramRun run = Run({"-p", "com3", "-p", "com4", "-p", "com2", "HELLO"});
    EXPECT_EQ(run.status, kNoResponse);
    const std::string lines = run.errors;
    EXPECT_EQ(lines.rfind("ledsign-send: com3: all four messages delivered\n"
                          "ledsign-send: com4: frame 1 byte 3 (0x05) was not echoed; the sign "
                          "stopped answering\n"
                          "ledsign-send: com2 (\\\\.\\COM2): ",
                          0),
              0U)
        << lines;
    EXPECT_EQ(ReceivedBy(3), kHelloLine);
    EXPECT_EQ(ReceivedBy(4), Bytes(kHelloLine.begin(), kHelloLine.begin() + 3));
}

// ---- network ports ----

// A sign behind a real ser2net on this side, reached with Winsock; a port nobody listens on
// gives the reason as on Linux.
TEST_F(SendUnderWine, NetworkPortThroughSer2net) {
    SimProcess sign(m_folder / "sign", {"--log", LogOf(5).string()});
    const ledsign::test_support::Ser2netProcess server(sign.PtyPath());
    const ProgramRun run = Run({"--fast", "-p", server.RawUrl(), "HELLO"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "ledsign-send: " + server.RawUrl() + ": all four messages delivered\n");
    EXPECT_EQ(ReceivedBy(5), kHelloLine);

    const ledsign::test_support::ClosedTcpPort closed;
    const ProgramRun refused = Run({"-p", closed.Url(), "HELLO"});
    EXPECT_EQ(refused.status, kPortError);
    EXPECT_EQ(refused.errors, "ledsign-send: " + closed.Url() + ": connection refused\n");
}

// ---- the history beside the program ----

TEST_F(SendUnderWine, RecordsTheDownloadBesideTheProgramAndSendsItAgainWithLast) {
    SimProcess& sign = Sign(3);
    ledsign::test_support::WriteFileBytes(History(1), "EARLIER-11\r\n");
    ASSERT_EQ(Run({"-q", "-p", "com3", "-s", "3", "-l", "2", "HELLO", "world"}).status, 0);
    EXPECT_EQ(ledsign::test_support::ReadFileBytes(History(1)), "HELLO-23\r\nEARLIER-11\r\n");
    EXPECT_EQ(ledsign::test_support::ReadFileBytes(History(2)), "WORLD-23\r\n");
    EXPECT_EQ(ledsign::test_support::ReadFileBytes(History(8)), "-11\r\n");
    // Only the history files: no temporary file and no lock left in sight but the hidden one.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(Bin())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (Lines{".HistoryMsg.lock", "HistoryMsg1.ini", "HistoryMsg2.ini", "HistoryMsg3.ini",
                     "HistoryMsg4.ini", "HistoryMsg5.ini", "HistoryMsg6.ini", "HistoryMsg7.ini",
                     "HistoryMsg8.ini", "ledsign-send.exe"}));

    ASSERT_EQ(Run({"-q", "-p", "com3", "--last"}).status, 0);
    ASSERT_TRUE(sign.WaitForCount("download complete", 2));
    EXPECT_EQ(sign.LinesStartingWith("message slot=1"),
              (Lines{"message slot=1 luminance=2 speed=3 text=\"HELLO\"",
                     "message slot=1 luminance=2 speed=3 text=\"HELLO\""}));
}

// ---- texts ----

// Read from the wide command line, a text beyond ASCII is cleaned as on Linux: the same frames,
// the same warning naming each dropped character.
TEST_F(SendUnderWine, TextsBeyondAsciiAreCleanedAsOnLinux) {
    const Args args{"--dry-run", "café 日本", "Grüße €5"};
    const ProgramRun windows = Run(args);
    const ProgramRun linux = ledsign::test_support::RunProgram(LEDSIGN_SEND_PATH, args);
    EXPECT_EQ(windows.status, 0);
    EXPECT_EQ(windows.output, linux.output);
    EXPECT_EQ(windows.errors, linux.errors);
    EXPECT_NE(windows.errors.find("'日' (U+65E5)"), std::string::npos) << windows.errors;
}

// --help says what there is on Windows: --list-ports but no --set-port, and the signals as
// Windows gives them.
TEST_F(SendUnderWine, HelpSaysWhatThereIsOnWindows) {
    const ProgramRun run = Run({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* absent : {"--set-port", "linked", "SIGHUP"}) {
        EXPECT_EQ(run.output.find(absent), std::string::npos) << absent;
    }
    for (const char* present : {"\n      --list-ports       list the system's COM ports",
                                "PATH name=\"TEXT\"", "\n  0   sent (or printed, listed)\n",
                                "\n  1   a port cannot be opened, with the reason\n",
                                "\n  6   standard output or standard error",
                                "\n  7   internal error", "\n  129, 130\n", "Ctrl-C"}) {
        EXPECT_NE(run.output.find(present), std::string::npos) << present;
    }
}

// The system's COM ports, one line each; wine's list of serial ports has no device details, so
// only the port and which of the editor's ports it is are known.
TEST_F(SendUnderWine, ListsTheSystemsComPorts) {
    Sign(3);
    const ProgramRun run = Run({"--list-ports"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find(
                  "\\\\.\\COM3 name=\"\" driver=- usb=- manufacturer=\"\" product=\"\" com=com3\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.errors, "");
}

// What a console showed, without the cursor controls wine's console draws each character with.
std::string WithoutCursorControls(const std::string& shown) {
    std::string text;
    for (std::size_t at = 0; at < shown.size(); ++at) {
        if (shown[at] == '\x1b' && at + 1 < shown.size() && shown[at + 1] == '[') {
            at += 2;
            while (at < shown.size() && !std::isalpha(static_cast<unsigned char>(shown[at]))) {
                ++at;
            }
            continue;
        }
        text.push_back(shown[at]);
    }
    return text;
}

// The program shows its UTF-8 on a console of code page 65001, and gives the console its own
// code page back however it ends. wine gives a program a console only on a terminal, so
// `script` runs wine on one.
TEST_F(SendUnderWine, TheConsoleGetsItsCodePageBack) {
    const std::string codePageExe = Environment("LEDSIGN_CODE_PAGE_EXE");
    if (codePageExe.empty()) {
        GTEST_SKIP() << "run by the Windows build's tests, which name the code page program";
    }
    for (const char* const arguments : {"--version", "-s 10 A", "-p com2 A"}) {
        SCOPED_TRACE(arguments);
        const std::string command = "chcp 850 & Z:" + (Bin() / "ledsign-send.exe").string() + " " +
                                    arguments + " & Z:" + codePageExe;
        const ProgramRun run = ledsign::test_support::RunProgram(
            "script",
            {"-qec", m_wineRun + " " + m_wineDir + " cmd /c '" + command + "'", "/dev/null"}, 120s);
        const std::string shown = WithoutCursorControls(run.output);
        EXPECT_NE(shown.find("output=850"), std::string::npos) << shown;
    }
}

TEST_F(SendUnderWine, UsageAndRefusedTextsExitBeforeAnyPortIsOpened) {
    Sign(3);
    const ProgramRun usage = Run({"-p", "com3", "-s", "10", "HELLO"});
    EXPECT_EQ(usage.status, kBadUsage);
    Args refusal{"-p", "com3"};
    refusal.insert(refusal.end(), kStrictRefusal.begin(), kStrictRefusal.end());
    const ProgramRun refused = Run(refusal);
    EXPECT_EQ(refused.status, kTextRefused);
    EXPECT_EQ(refused.errors, kStrictRefusalMessage);
    EXPECT_TRUE(ReceivedBy(3).empty());
    EXPECT_FALSE(fs::exists(History(1)));
}

} // namespace
