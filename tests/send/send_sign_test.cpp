// ledsign-send run as a process against the sign simulator on pseudo-terminals: the frames
// on the line byte for byte at both paces, every way a download ends and its exit status,
// several ports at once, the history it records (and does not record while an editor holds
// the folder), --last, and the progress bar on a terminal.
//
// Each test runs its own copy of the program in a folder of its own, so the COM entries and
// history files beside it are the test's, and the port locks go to a folder of the test's.

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "history/folder_lock.h"
#include "send/send_cases.h"
#include "support/file_bytes.h"
#include "support/other_user.h"
#include "support/pty_pair.h"
#include "support/run_program.h"
#include "support/ser2net_process.h"
#include "support/sim_log.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ledsign::test_support::ProgramRun;
using ledsign::test_support::ReadFileBytes;
using ledsign::test_support::Ser2netProcess;
using ledsign::test_support::SimLogEntry;
using ledsign::test_support::SimProcess;
using ledsign::test_support::StartedProgram;
using ledsign::test_support::TempDir;
using ledsign::test_support::WriteFileBytes;
using namespace ledsign::send_test;
using Lines = std::vector<std::string>;

class SendToSign : public testing::Test {
protected:
    SendToSign() {
        fs::create_directory(Bin());
        fs::create_directory(Locks());
        fs::copy_file(LEDSIGN_SEND_PATH, Bin() / "ledsign-send");
    }

    fs::path Bin() const { return m_folder / "bin"; }
    fs::path Locks() const { return m_folder / "locks"; }
    fs::path Com(const int port) const { return Bin() / ("COM" + std::to_string(port)); }
    fs::path History(const int slot) const {
        return Bin() / ("HistoryMsg" + std::to_string(slot) + ".ini");
    }
    fs::path LogOf(const int port) const {
        return m_folder / ("sim" + std::to_string(port) + ".log");
    }

    // A simulated sign on comN, logging every byte; `faults` are the simulator's options.
    SimProcess& Sign(const int port, Args faults = {}) {
        faults.insert(faults.end(), {"--log", LogOf(port).string()});
        m_signs.push_back(std::make_unique<SimProcess>(Com(port), faults));
        return *m_signs.back();
    }

    ProgramRun Run(Args args, const ledsign::test_support::ErrorsTo errorsTo =
                                  ledsign::test_support::ErrorsTo::Pipe) const {
        return Start(std::move(args), {.errorsTo = errorsTo})->Finish();
    }
    std::unique_ptr<StartedProgram> Start(Args args,
                                          const ledsign::test_support::ProgramSetup& setup) const {
        args.insert(args.begin(), {"--test-lock-folder", Locks().string()});
        return std::make_unique<StartedProgram>(Bin() / "ledsign-send", args, setup);
    }

    // What the sign on comN received: everything, since the program has ended.
    Bytes ReceivedBy(const int port) const {
        return ledsign::test_support::ReceivedBytes(ledsign::test_support::ReadSimLog(LogOf(port)));
    }

    std::string Prefix(const int port) const {
        return "ledsign-send: com" + std::to_string(port) + ": ";
    }

    // A simulated sign behind a real ser2net on 127.0.0.1, logging as sign `number` (above
    // those of com1 to com4) would.
    Ser2netProcess& NetworkSign(const int number, Args faults = {}) {
        faults.insert(faults.end(), {"--log", LogOf(number).string()});
        m_signs.push_back(
            std::make_unique<SimProcess>(m_folder / ("sign" + std::to_string(number)), faults));
        m_servers.push_back(std::make_unique<Ser2netProcess>(m_signs.back()->PtyPath()));
        return *m_servers.back();
    }

    TempDir m_folder;
    std::vector<std::unique_ptr<SimProcess>> m_signs;
    std::vector<std::unique_ptr<Ser2netProcess>> m_servers; // ended before their signs
};

// ---- the frames on the line ----

class SendPace : public SendToSign, public testing::WithParamInterface<bool> {};

// The fast pace changes when an echo is looked for, never what goes on the line.
TEST_P(SendPace, SendsTheFourFramesByteForByte) {
    SimProcess& sign = Sign(1);
    const ProgramRun run = Run(PerSlotLevelsArgs(1, GetParam()));
    ExpectPerSlotLevelsSent(1, run, ReceivedBy(1), sign);
}

INSTANTIATE_TEST_SUITE_P(Paces, SendPace, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Fast" : "Steady";
                         });

// ---- how a download ends ----

class SendEnd : public SendToSign, public testing::WithParamInterface<EndCase> {};

TEST_P(SendEnd, NamesWhereTheSignStoppedAndExitsWithItsStatus) {
    Sign(1, GetParam().faults);
    const ProgramRun run = Run(EndCaseArgs(GetParam(), 1));
    ExpectEnd(GetParam(), 1, run, ReceivedBy(1));
}

INSTANTIATE_TEST_SUITE_P(Cases, SendEnd, testing::ValuesIn(kEndCases),
                         testing::PrintToStringParamName());

TEST_F(SendToSign, QuietRunThatWorkedSaysNothing) {
    Sign(1);
    const ProgramRun run = Run({"-q", "HELLO"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(ReceivedBy(1), kHelloLine);
}

struct PortErrorCase {
    const char* name;
    bool lockedByUs; // else COM1 leads nowhere
};

class SendPortError : public SendToSign, public testing::WithParamInterface<PortErrorCase> {};

// The reason as the editor prints it; nothing is sent and nothing recorded.
TEST_P(SendPortError, GivesTheReasonAndExitsWithOne) {
    std::string reason;
    std::optional<SimProcess> sign;
    if (GetParam().lockedByUs) {
        sign.emplace(Com(1), Args{"--log", LogOf(1).string()});
        const fs::path lock = Locks() / ("LCK..pts_" + sign->PtyPath().filename().string());
        char pid[16];
        std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
        WriteFileBytes(lock, pid);
        // The lock names this test, which runs: the port is busy, and named by its holder.
        reason = "(" + Com(1).string() + " -> " + sign->PtyPath().string() + "): held by " +
                 ledsign::test_support::ThisProgramName() + " (process " +
                 std::to_string(::getpid()) + ", lock file " + lock.string() + ")";
    } else {
        fs::create_symlink(m_folder / "unplugged", Com(1));
        reason = "(" + Com(1).string() + " -> " + (m_folder / "unplugged").string() +
                 "): no such device";
    }
    const ProgramRun run = Run({"HELLO"});
    EXPECT_EQ(run.status, kPortError);
    EXPECT_EQ(run.errors, "ledsign-send: com1 " + reason + "\n");
    EXPECT_TRUE(ReceivedBy(1).empty());
    EXPECT_FALSE(fs::exists(History(1))) << "nothing is recorded when no port opens";
}

INSTANTIATE_TEST_SUITE_P(Cases, SendPortError,
                         testing::Values(PortErrorCase{"Missing", false},
                                         PortErrorCase{"Locked", true}),
                         [](const testing::TestParamInfo<PortErrorCase>& info) {
                             return info.param.name;
                         });

TEST_F(SendToSign, RefusedTextSendsAndRecordsNothing) {
    Sign(1);
    const ProgramRun run = Run(kStrictRefusal);
    EXPECT_EQ(run.status, kTextRefused);
    EXPECT_EQ(run.errors, kStrictRefusalMessage);
    EXPECT_TRUE(ReceivedBy(1).empty());
    EXPECT_FALSE(fs::exists(History(1)));
}

// With standard error closed a port must never take its place: a warning written while the
// port is open would go down the line to the sign.
TEST_F(SendToSign, ClosedStandardErrorIsNeverAPort) {
    Sign(1);
    ledsign::history::FolderLock editor; // makes a warning come while the port is open
    ASSERT_EQ(editor.TryLock(Bin()), ledsign::history::LockStatus::Held);
    const ProgramRun run =
        Start({"HELLO"}, {.errorsTo = ledsign::test_support::ErrorsTo::Closed})->Finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReceivedBy(1), kHelloLine);
}

// ---- ended by a signal ----

// The whole download of 115 A in slots 1 and 2, and where byte `byte` of frame `frame` is
// in it.
Bytes TwoLongTextsLine() {
    Bytes line;
    for (const std::uint8_t header : {0xCC, 0xCD}) {
        line.insert(line.end(), {header, 0x11, 115});
        line.insert(line.end(), 115, 0x00);
    }
    line.insert(line.end(), {0xCE, 0x11, 0x00, 0xCF, 0x11, 0x00});
    return line;
}
std::size_t IndexOf(const int frame, const int byte) {
    const std::size_t sizes[] = {118, 118, 3, 3};
    std::size_t index = static_cast<std::size_t>(byte - 1);
    for (int before = 1; before < frame; ++before) {
        index += sizes[before - 1];
    }
    return index;
}

class SendSignal : public SendToSign, public testing::WithParamInterface<int> {};

// The downloads stop after the byte in flight, every port is closed properly (its exclusive
// use given up, its lock file removed) so that anyone may open it at once, each port says
// where it stopped, and the status is 128 + the signal.
TEST_P(SendSignal, StopsAfterTheByteInFlightAndGivesThePortsBack) {
    SimProcess* signs[] = {&Sign(1, {"--wire", "--delay", "10"}),
                           &Sign(2, {"--wire", "--delay", "10"})};
    for (SimProcess* sign : signs) {
        fs::permissions(sign->PtyPath(), fs::perms::all & ~fs::perms::owner_exec &
                                             ~fs::perms::group_exec & ~fs::perms::others_exec);
        ASSERT_EQ(ledsign::test_support::OpenAsOtherUser(sign->PtyPath()), 0)
            << "a free port opens";
    }
    const std::string text(115, 'A');
    const std::unique_ptr<StartedProgram> sender =
        Start({"--fast", "-p", "com1", "-p", "com2", text, text}, {});
    ASSERT_TRUE(signs[0]->WaitForOutput("message slot=1", 20s));
    sender->Signal(GetParam());
    const ProgramRun run = sender->Finish();
    EXPECT_EQ(run.status, 128 + GetParam());

    const std::string name = GetParam() == SIGINT    ? "SIGINT"
                             : GetParam() == SIGTERM ? "SIGTERM"
                                                     : "SIGHUP";
    std::istringstream lines(run.errors);
    for (const int port : {1, 2}) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << run.errors;
        int frame = 0;
        int byte = 0;
        unsigned value = 0;
        const std::string format =
            Prefix(port) + "stopped by " + name + " before frame %d byte %d (0x%2X) went out";
        ASSERT_EQ(std::sscanf(line.c_str(), format.c_str(), &frame, &byte, &value), 3) << line;
        // The sign got everything before that byte, and nothing of it.
        const Bytes whole = TwoLongTextsLine();
        const std::size_t index = IndexOf(frame, byte);
        ASSERT_LT(index, whole.size()) << line;
        EXPECT_EQ(value, whole[index]) << line;
        EXPECT_EQ(ReceivedBy(port), Bytes(whole.begin(), whole.begin() + static_cast<long>(index)))
            << line;
        EXPECT_EQ(ledsign::test_support::OpenAsOtherUser(signs[port - 1]->PtyPath()), 0)
            << "the port is free again";
    }
    std::string rest;
    EXPECT_FALSE(std::getline(lines, rest)) << run.errors;
    EXPECT_TRUE(fs::is_empty(Locks())) << "no lock file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, SendSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// ---- several ports ----

// Each sign gets the whole download, all at once; the exit status is the worst of theirs,
// and the history is recorded once.
TEST_F(SendToSign, SeveralPortsAtOnceEachWithItsOwnOutcome) {
    Sign(1);
    Sign(2, {"--stop-echo-at", "3"});
    SimProcess& third = Sign(3);
    fs::create_symlink(m_folder / "unplugged", Com(4));

    const ProgramRun run =
        Run({"-p", "com1", "-p", "com2", "-p", third.PtyPath().string(), "-p", "com4", "HELLO"});
    EXPECT_EQ(run.status, kNoResponse);
    EXPECT_EQ(run.errors, Prefix(1) + "all four messages delivered\n" + Prefix(2) +
                              "frame 1 byte 3 (0x05) was not echoed; the sign stopped answering\n" +
                              "ledsign-send: " + third.PtyPath().string() +
                              ": all four messages delivered\n" + "ledsign-send: com4 (" +
                              Com(4).string() + " -> " + (m_folder / "unplugged").string() +
                              "): no such device\n");
    EXPECT_EQ(ReceivedBy(1), kHelloLine);
    EXPECT_EQ(ReceivedBy(2), Bytes(kHelloLine.begin(), kHelloLine.begin() + 3));
    EXPECT_EQ(ReceivedBy(3), kHelloLine);
    // At once, not one after the other: each of the two whole downloads began before the
    // other one ended.
    const std::vector<SimLogEntry> first = ledsign::test_support::ReadSimLog(LogOf(1));
    const std::vector<SimLogEntry> other = ledsign::test_support::ReadSimLog(LogOf(3));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(other.empty());
    EXPECT_LT(first.front().seconds, other.back().seconds);
    EXPECT_LT(other.front().seconds, first.back().seconds);
    EXPECT_EQ(ReadFileBytes(History(1)), "HELLO-11\r\n");
}

TEST_F(SendToSign, TwoPortsToTheSameDeviceAreRefused) {
    SimProcess& sign = Sign(1);
    fs::create_symlink(Com(1), m_folder / "sign");
    const ProgramRun run = Run({"-p", "com1", "-p", (m_folder / "sign").string(), "HELLO"});
    EXPECT_EQ(run.status, kBadUsage);
    EXPECT_EQ(run.errors, "ledsign-send: ports 'com1' and '" + (m_folder / "sign").string() +
                              "' lead to the same device " + sign.PtyPath().string() +
                              "; give each sign once\n");
    EXPECT_TRUE(ReceivedBy(1).empty());
}

// ---- network ports ----

// Network ports of both kinds beside a serial port, all at once: the same frames byte for
// byte on every line.
TEST_F(SendToSign, NetworkPortsBesideASerialPortAllAtOnce) {
    Sign(1);
    const Ser2netProcess& raw = NetworkSign(5);
    const Ser2netProcess& telnet = NetworkSign(6);
    const ProgramRun run =
        Run({"--fast", "-p", raw.RawUrl(), "-p", "com1", "-p", telnet.TelnetUrl(), "HELLO"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "ledsign-send: " + raw.RawUrl() + ": all four messages delivered\n" +
                              Prefix(1) + "all four messages delivered\n" + "ledsign-send: " +
                              telnet.TelnetUrl() + ": all four messages delivered\n");
    for (const int sign : {1, 5, 6}) {
        EXPECT_EQ(ReceivedBy(sign), kHelloLine) << "sign " << sign;
    }
}

// comN set to a network port by --set-port N URL: listed, sent to, and the same server port
// asked for a second way is refused before anything is sent.
TEST_F(SendToSign, SetPortLeadsAComPortToANetworkPort) {
    const Ser2netProcess& server = NetworkSign(5);
    const ProgramRun set = Run({"--set-port", "2", server.TelnetUrl()});
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.errors, "ledsign-send: com2 now leads to " + server.TelnetUrl() + "\n");
    EXPECT_EQ(ReadFileBytes(Com(2)), server.TelnetUrl() + "\n");
    EXPECT_NE(Run({"--list-ports"}).output.find(server.TelnetUrl() + " network=rfc2217 com=com2\n"),
              std::string::npos);

    const ProgramRun sent = Run({"--fast", "-p", "com2", "HELLO"});
    EXPECT_EQ(sent.status, 0);
    EXPECT_EQ(sent.errors, Prefix(2) + "all four messages delivered\n");
    EXPECT_EQ(ReceivedBy(5), kHelloLine);

    const std::string samePort = "socket://127.0.0.1:" + std::to_string(server.TelnetPort());
    const ProgramRun twice = Run({"-p", "com2", "-p", samePort, "AGAIN"});
    EXPECT_EQ(twice.status, kBadUsage);
    EXPECT_EQ(twice.errors, "ledsign-send: ports 'com2' and '" + samePort +
                                "' lead to the same network port 127.0.0.1:" +
                                std::to_string(server.TelnetPort()) + "; give each sign once\n");
    EXPECT_EQ(ReceivedBy(5), kHelloLine);
}

// A network port that cannot be had gets its reason, as a serial port does; nothing is sent
// or recorded.
TEST_F(SendToSign, NetworkPortThatCannotBeHadGivesTheReason) {
    const ledsign::test_support::ClosedTcpPort closed;
    const ProgramRun refused = Run({"-p", closed.Url(), "HELLO"});
    EXPECT_EQ(refused.status, kPortError);
    EXPECT_EQ(refused.errors, "ledsign-send: " + closed.Url() + ": connection refused\n");

    const ProgramRun unknown = Run({"-p", "telnet://sign:23", "HELLO"});
    EXPECT_EQ(unknown.status, kPortError);
    EXPECT_EQ(unknown.errors, "ledsign-send: telnet://sign:23: not a network port: unknown kind "
                              "of port \"telnet\" (socket://HOST:PORT or rfc2217://HOST:PORT)\n");
    EXPECT_FALSE(fs::exists(History(1)));
}

// Ports open at the same time: servers that take the connection and never answer cost one
// connect limit between them, and a working network port beside them gets its download.
// Every silent server has its connection before any of them is given up (one after the
// other, each would be closed before the next one is opened).
TEST_F(SendToSign, ServersThatNeverAnswerAreWaitedForTogether) {
    const Ser2netProcess& working = NetworkSign(5);
    std::vector<std::unique_ptr<ledsign::test_support::MuteServer>> mute;
    Args args{"--fast"};
    for (int i = 0; i < 3; ++i) {
        mute.push_back(std::make_unique<ledsign::test_support::MuteServer>());
        args.insert(args.end(), {"-p", mute.back()->TelnetUrl()});
    }
    args.insert(args.end(), {"-p", working.TelnetUrl(), "HELLO"});
    const std::unique_ptr<StartedProgram> sender = Start(args, {});
    for (const auto& server : mute) {
        ASSERT_TRUE(server->AwaitConnections(1, 60s));
    }
    for (const auto& server : mute) {
        EXPECT_EQ(server->OpenConnections(), 1u) << "all silent servers are waited for at once";
    }

    const ProgramRun run = sender->Finish();
    EXPECT_EQ(run.status, kPortError);
    std::string expected;
    for (const auto& server : mute) {
        expected += "ledsign-send: " + server->TelnetUrl() + ": no answer within 5 s\n";
    }
    EXPECT_EQ(run.errors, expected + "ledsign-send: " + working.TelnetUrl() +
                              ": all four messages delivered\n");
    EXPECT_EQ(ReceivedBy(5), kHelloLine);
}

class SendSignalWhileOpening : public SendToSign, public testing::WithParamInterface<int> {};

// A stop signal while network ports are still being opened ends every one of them at once,
// each saying where it stopped; a port that had opened says it got nothing, and nothing is
// recorded.
TEST_P(SendSignalWhileOpening, EndsEveryOpeningAtOnce) {
    Sign(1);
    std::vector<std::unique_ptr<ledsign::test_support::MuteServer>> mute;
    Args args{"-p", "com1"};
    for (int i = 0; i < 4; ++i) {
        mute.push_back(std::make_unique<ledsign::test_support::MuteServer>());
        args.insert(args.end(), {"-p", mute.back()->TelnetUrl()});
    }
    args.push_back("HELLO");
    const std::unique_ptr<StartedProgram> sender = Start(args, {});
    // Each connection has come: the sender waits in each Telnet agreement.
    for (const auto& server : mute) {
        ASSERT_TRUE(server->AwaitConnections(1, 60s));
    }
    sender->Signal(GetParam());
    const ProgramRun run = sender->Finish();

    EXPECT_EQ(run.status, 128 + GetParam());
    const std::string name = sigabbrev_np(GetParam());
    std::string expected =
        Prefix(1) + "stopped by SIG" + name + " before frame 1 byte 1 (0xCC) went out\n";
    for (const auto& server : mute) {
        expected += "ledsign-send: " + server->TelnetUrl() + ": stopped by SIG" + name +
                    " while agreeing the settings\n";
        EXPECT_EQ(server->OpenConnections(), 0u) << "each connection is closed";
    }
    EXPECT_EQ(run.errors, expected);
    EXPECT_TRUE(ReceivedBy(1).empty());
    EXPECT_FALSE(fs::exists(History(1)));
    EXPECT_TRUE(fs::is_empty(Locks())) << "no lock file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, SendSignalWhileOpening, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// A server that goes away mid-download ends that port's download as a sign that stopped
// answering would, and its line says why.
TEST_F(SendToSign, ServerThatGoesAwayMidDownloadIsNamedInTheOutcome) {
    Ser2netProcess& server = NetworkSign(5, {"--delay", "10"});
    const std::string text(115, 'A');
    const std::unique_ptr<StartedProgram> sender =
        Start({"--fast", "-p", server.RawUrl(), text, text}, {});
    ASSERT_TRUE(m_signs.back()->WaitForOutput("message slot=1", 20s));
    server.Stop();
    const ProgramRun run = sender->Finish();
    EXPECT_EQ(run.status, kNoResponse);
    EXPECT_TRUE(run.errors.starts_with("ledsign-send: " + server.RawUrl() + ": frame "))
        << run.errors;
    EXPECT_TRUE(run.errors.ends_with(" was not echoed; connection closed by the server\n"))
        << run.errors;
}

// A serial sign that goes away mid-download (its simulator killed, as a pulled USB adapter
// takes its terminal) ends that port's download as soon as the line fails, saying so.
TEST_F(SendToSign, SerialLineThatGoesAwayMidDownloadIsNamedInTheOutcome) {
    SimProcess& sign = Sign(1, {"--delay", "10"});
    const std::string text(115, 'A');
    const std::unique_ptr<StartedProgram> sender = Start({"--fast", "-p", "com1", text, text}, {});
    ASSERT_TRUE(sign.WaitForOutput("message slot=1", 20s));
    sign.Stop(SIGKILL);
    const ProgramRun run = sender->Finish();
    EXPECT_EQ(run.status, kNoResponse);
    EXPECT_TRUE(run.errors.starts_with(Prefix(1) + "frame ")) << run.errors;
    EXPECT_TRUE(run.errors.ends_with(" was not echoed; device failed (Input/output error)\n"))
        << run.errors;
}

// Each port holds a file for the whole run: the sender raises its own limit of open files as
// far as its ports need, so none of many fails for want of one.
TEST_F(SendToSign, RaisesItsOpenFileLimitForManyPorts) {
    std::vector<std::unique_ptr<ledsign::test_support::PtyPair>> lines; // signs that never answer
    Args args{"--nofile=24:4096",
              "--",
              (Bin() / "ledsign-send").string(),
              "--test-lock-folder",
              Locks().string(),
              "--fast",
              "-q"};
    for (int n = 0; n < 40; ++n) {
        lines.push_back(std::make_unique<ledsign::test_support::PtyPair>());
        args.insert(args.end(), {"-p", lines.back()->SlavePath().string()});
    }
    args.push_back("HELLO");
    const ProgramRun run = ledsign::test_support::RunProgram("prlimit", args, 60s);
    EXPECT_EQ(run.status, kNoResponse);
    std::istringstream outcomes(run.errors);
    int unanswered = 0;
    for (std::string line; std::getline(outcomes, line);) {
        EXPECT_NE(line.find("frame 1 byte 1 (0xCC) was not echoed"), std::string::npos) << line;
        ++unanswered;
    }
    EXPECT_EQ(unanswered, 40);
}

// ---- the history ----

// As the editor records a download: slots 1 to 4 as sent, at the top unless already there;
// the hidden slots keep their newest entry, an empty one gets an empty slot's. Recorded
// before the first byte, so a download that then fails on the line is recorded too.
TEST_F(SendToSign, RecordsTheDownloadBeforeSendingAsTheEditorDoes) {
    Sign(1, {"--stop-echo-at", "1"});
    WriteFileBytes(History(1), "EARLIER-11\r\n");
    WriteFileBytes(History(2), "WORLD-23\r\n");
    WriteFileBytes(History(5), "OLD-23\r\nOLDER-11\r\n");
    const ProgramRun run = Run({"-s", "3", "-l", "2", "HELLO", "world"});
    EXPECT_EQ(run.status, kNoResponse);
    EXPECT_EQ(ReadFileBytes(History(1)), "HELLO-23\r\nEARLIER-11\r\n");
    EXPECT_EQ(ReadFileBytes(History(2)), "WORLD-23\r\n");
    EXPECT_EQ(ReadFileBytes(History(3)), "-23\r\n");
    EXPECT_EQ(ReadFileBytes(History(4)), "-23\r\n");
    EXPECT_EQ(ReadFileBytes(History(5)), "OLD-23\r\nOLDER-11\r\n");
    for (const int slot : {6, 7, 8}) {
        EXPECT_EQ(ReadFileBytes(History(slot)), "-11\r\n") << "slot " << slot;
    }
}

// While an editor runs from the folder it holds the folder's lock and rewrites the files when
// it closes: the download goes out, but is not recorded, and a warning (even with -q, once
// however many ports) says so.
TEST_F(SendToSign, SendsButDoesNotRecordWhileAnEditorHoldsTheFolder) {
    Sign(1);
    Sign(2);
    WriteFileBytes(History(1), "EARLIER-11\r\n");
    ledsign::history::FolderLock editor;
    ASSERT_EQ(editor.TryLock(Bin()), ledsign::history::LockStatus::Held);

    const ProgramRun run = Run({"-q", "-p", "com1", "-p", "com2", "HELLO"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "ledsign-send: warning: the history in " + Bin().string() +
                              " is in use by send_tests (process " + std::to_string(::getpid()) +
                              "), which keeps it while it runs; the messages are sent but not "
                              "recorded\n");
    EXPECT_EQ(ReceivedBy(1), kHelloLine);
    EXPECT_EQ(ReceivedBy(2), kHelloLine);
    EXPECT_EQ(ReadFileBytes(History(1)), "EARLIER-11\r\n");
    EXPECT_FALSE(fs::exists(History(2)));

    // Once the editor has gone, the next download is recorded.
    editor.Release();
    EXPECT_EQ(Run({"-q", "-p", "com2", "HELLO"}).status, 0);
    EXPECT_EQ(ReadFileBytes(History(1)), "HELLO-11\r\nEARLIER-11\r\n");
}

// Another sender holds the folder only while it saves, however long that takes: this one
// waits for it and records its own download after it.
TEST_F(SendToSign, WaitsForAnotherSenderThatIsSaving) {
    Sign(1);
    WriteFileBytes(History(1), "EARLIER-11\r\n");
    ledsign::history::FolderLock saving(ledsign::history::HoldFor::Save);
    ASSERT_EQ(saving.TryLock(Bin()), ledsign::history::LockStatus::Held);
    std::thread saved([&saving] {
        std::this_thread::sleep_for(1500ms); // longer than an editor is waited for
        saving.Release();
    });
    const ProgramRun run = Run({"-q", "HELLO"});
    saved.join();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(ReadFileBytes(History(1)), "HELLO-11\r\nEARLIER-11\r\n");
}

// ---- --last ----

// The newest entry of slots 1 to 4, read as a recall reads it and cleaned as the editor
// cleans it; an empty history sends an empty slot. Sending it again changes no list but an
// empty one.
TEST_F(SendToSign, LastSendsTheNewestHistoryEntriesAgain) {
    SimProcess& sign = Sign(1);
    WriteFileBytes(History(1), "WELCOME-95\r\nOLDER-11\r\n");
    WriteFileBytes(History(3), "open 9-18-37\r\n");
    WriteFileBytes(History(4), "X\r\n"); // hand-edited: too short for a text, only a speed
    const ProgramRun run = Run({"--last"});
    EXPECT_EQ(run.status, 0) << run.errors;
    ASSERT_TRUE(sign.WaitForOutput("download complete"));
    EXPECT_EQ(sign.LinesStartingWith("message "),
              (Lines{"message slot=1 luminance=9 speed=5 text=\"WELCOME\"",
                     "message slot=2 luminance=1 speed=1 text=\"\"",
                     "message slot=3 luminance=3 speed=7 text=\"OPEN 9-18\"",
                     "message slot=4 luminance=1 speed=9 text=\"\""}));
    EXPECT_EQ(ReadFileBytes(History(1)), "WELCOME-95\r\nOLDER-11\r\n");
    EXPECT_EQ(ReadFileBytes(History(2)), "-11\r\n");
    EXPECT_EQ(ReadFileBytes(History(3)), "open 9-18-37\r\n");
    EXPECT_EQ(ReadFileBytes(History(4)), "-19\r\nX\r\n");
}

TEST_F(SendToSign, LastWithAnUnreadableHistorySendsNothing) {
    Sign(1);
    fs::create_directory(History(2));
    const ProgramRun run = Run({"--last"});
    EXPECT_EQ(run.status, kTextRefused);
    EXPECT_EQ(run.errors, "ledsign-send: cannot read the history file " + History(2).string() +
                              "; nothing was sent\n");
    EXPECT_TRUE(ReceivedBy(1).empty());
}

// ---- the progress bar ----

// On a terminal each port has a bar that is redrawn in place and taken away at the end; -q
// leaves it out.
TEST_F(SendToSign, ProgressBarOnlyOnATerminalAndNotWhenQuiet) {
    // Slow signs, so the first frame is on the screen for a good while.
    Sign(1, {"--delay", "100"});
    Sign(2, {"--delay", "100"});
    const Args ports{"-p", "com1", "-p", "com2", "HELLO"};
    const ProgramRun run = Run(ports, ledsign::test_support::ErrorsTo::Terminal);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.errors.find("\r\x1b[Kcom1 ["), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("\r\x1b[Kcom2 ["), std::string::npos);
    EXPECT_NE(run.errors.find("] frame 1 of 4, "), std::string::npos);
    EXPECT_NE(run.errors.find(" of 17 bytes\r\n"), std::string::npos);
    // Back up over both bars, clear them, and the outcomes follow.
    EXPECT_TRUE(run.errors.ends_with("\x1b[2A\r\x1b[J" + Prefix(1) +
                                     "all four messages delivered\r\n" + Prefix(2) +
                                     "all four messages delivered\r\n"))
        << run.errors;

    Args quiet = ports;
    quiet.insert(quiet.begin(), "-q");
    const ProgramRun silent = Run(quiet, ledsign::test_support::ErrorsTo::Terminal);
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(silent.errors, "");
}

// On a narrow terminal every progress line fits, the port's name giving way first (its end
// kept, where devices differ); a terminal made narrower meanwhile gets lines that fit it.
TEST_F(SendToSign, ProgressLinesFitTheTerminal) {
    Sign(1, {"--delay", "100"});
    const fs::path port = m_folder / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    fs::create_symlink(Com(1), port);
    const std::unique_ptr<StartedProgram> sender =
        Start({"-p", port.string(), "HELLO"},
              {.errorsTo = ledsign::test_support::ErrorsTo::Terminal, .terminalColumns = 70});
    ASSERT_TRUE(sender->WaitForErrors("] frame 1 of 4"));
    const std::size_t narrowed = sender->ErrorsSoFar().size();
    sender->SetTerminalColumns(50);
    const ProgramRun run = sender->Finish();
    EXPECT_EQ(run.status, 0);

    // Each drawing of a line: "\r\x1b[K" LINE "\r\n".
    std::vector<std::pair<std::size_t, std::string>> drawn;
    for (std::size_t at = run.errors.find("\r\x1b[K"); at != std::string::npos;
         at = run.errors.find("\r\x1b[K", at + 1)) {
        const std::size_t start = at + 4;
        drawn.emplace_back(at, run.errors.substr(start, run.errors.find('\r', start) - start));
    }
    ASSERT_GE(drawn.size(), 2u) << run.errors;
    for (const auto& [at, line] : drawn) {
        EXPECT_LE(line.size(), 69u) << line; // one column short of the width
        if (at < narrowed) {
            EXPECT_TRUE(line.starts_with("...")) << line;
            EXPECT_NE(line.find("-if00-port0 ["), std::string::npos) << line;
        }
    }
    EXPECT_LE(drawn.back().second.size(), 49u) << drawn.back().second;
}

} // namespace
