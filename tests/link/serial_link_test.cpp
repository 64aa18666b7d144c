#include "link/serial_link.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/child_process.h"
#include "lock_text.h"
#include "support/file_bytes.h"
#include "support/other_user.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace ledsign::link {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using link_test::AsUnprivilegedUser;
using link_test::ChildProcess;
using test_support::PtyPair;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

using Reason = PortError::Reason;

std::vector<std::uint8_t> AllByteValues() {
    std::vector<std::uint8_t> bytes(256);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

// Waits until the link counts at least `count` waiting bytes (they pass the pty's buffer
// asynchronously); gives the last count seen.
std::uint32_t WaitForCount(SerialLink& link, const std::uint32_t count) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    std::uint32_t seen = link.InputCount();
    while (seen < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(1ms);
        seen = link.InputCount();
    }
    return seen;
}

// Whether a program other than ours could take the terminal for itself with flock.
bool OthersCanLock(const fs::path& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

class SerialLinkTest : public testing::Test {
protected:
    // Points the folder's COMp entry at `target`, replacing an older one.
    void Connect(const int port, const fs::path& target) {
        const fs::path entry = m_folder / ("COM" + std::to_string(port));
        fs::remove(entry);
        fs::create_symlink(target, entry);
    }

    std::unique_ptr<SerialLink> MakeLink(std::vector<PortError>& reports,
                                         const fs::path& lockFolder) {
        return std::make_unique<SerialLink>(
            m_folder.Path(), lockFolder,
            [&reports](const PortError& error) { reports.push_back(error); });
    }
    std::unique_ptr<SerialLink> MakeLink(std::vector<PortError>& reports) {
        return MakeLink(reports, m_locks.Path());
    }

    // One report, for port `port`, with `reason`; the link keeps it as its last error.
    void ExpectOnePortError(const std::vector<PortError>& reports, const Reason reason,
                            const SerialLink& link) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].reason, reason) << DescribePortError(reports[0]);
        ASSERT_TRUE(link.LastPortError().has_value());
        EXPECT_EQ(DescribePortError(*link.LastPortError()), DescribePortError(reports[0]));
    }

    // A pseudo-terminal's lock file: /dev/pts/N is locked as "LCK..pts_N".
    fs::path LockFileOf(const PtyPair& pty) const {
        return m_locks / ("LCK..pts_" + pty.SlavePath().filename().string());
    }

    // One byte each way through the open link.
    void ExpectWorkingLine(SerialLink& link, PtyPair& pty) {
        link.PurgeInput();
        link.WriteByte(0x5A);
        EXPECT_EQ(pty.ReadMaster(1), std::vector<std::uint8_t>{0x5A});
        const std::uint8_t back = 0xA5;
        ASSERT_TRUE(pty.WriteMaster(std::span(&back, 1)));
        ASSERT_EQ(WaitForCount(link, 1), 1u);
        std::uint8_t got = 0;
        EXPECT_EQ(link.ReadInput(std::span(&got, 1)), 1u);
        EXPECT_EQ(got, back);
    }

    TempDir m_folder;
    TempDir m_locks;
    std::vector<PortError> m_reports;
    std::unique_ptr<SerialLink> m_link = MakeLink(m_reports);
};

// Sets the terminal up the opposite way of the sign's line in every respect that matters;
// gives the settings as the terminal took them.
termios SetUnlikeTheSigns(const int terminal) {
    termios wrong{};
    EXPECT_EQ(::tcgetattr(terminal, &wrong), 0);
    wrong.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP;
    wrong.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    wrong.c_oflag |= OPOST | ONLCR;
    wrong.c_cflag = (wrong.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    wrong.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
    wrong.c_cc[VMIN] = 1;
    wrong.c_cc[VTIME] = 5;
    cfsetispeed(&wrong, B38400);
    cfsetospeed(&wrong, B38400);
    EXPECT_EQ(::tcsetattr(terminal, TCSANOW, &wrong), 0);
    termios taken{};
    EXPECT_EQ(::tcgetattr(terminal, &taken), 0);
    return taken;
}

void ExpectSameSettings(const termios& expected, const int terminal) {
    termios now{};
    ASSERT_EQ(::tcgetattr(terminal, &now), 0);
    EXPECT_EQ(cfgetispeed(&now), cfgetispeed(&expected));
    EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&expected));
    EXPECT_EQ(now.c_iflag, expected.c_iflag);
    EXPECT_EQ(now.c_oflag, expected.c_oflag);
    EXPECT_EQ(now.c_cflag, expected.c_cflag);
    EXPECT_EQ(now.c_lflag, expected.c_lflag);
    EXPECT_TRUE(std::ranges::equal(now.c_cc, expected.c_cc)) << "control characters";
}

TEST_F(SerialLinkTest, OpeningAppliesTheSignsLineSettings) {
    PtyPair pty(PtyPair::Mode::Cooked);
    SetUnlikeTheSigns(pty.Slave());
    Connect(1, pty.SlavePath());

    m_link->OpenPort(1);
    ASSERT_TRUE(m_link->IsOpen());
    EXPECT_TRUE(m_reports.empty());

    termios applied{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &applied), 0);
    EXPECT_EQ(cfgetispeed(&applied), B9600);
    EXPECT_EQ(cfgetospeed(&applied), B9600);
    EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(applied.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "parity, 2 stop bits, RTS/CTS";
    EXPECT_EQ(applied.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(applied.c_iflag & (IXON | IXOFF | IXANY), 0u) << "XON/XOFF in either direction";
    EXPECT_EQ(applied.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | BRKINT), 0u);
    EXPECT_EQ(applied.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(applied.c_oflag & OPOST, 0u);
    EXPECT_EQ(applied.c_cc[VMIN], 0);
    EXPECT_EQ(applied.c_cc[VTIME], 0);
}

// As terminal programs do, the link leaves the terminal as it found it: the next program
// (or the user's shell on that terminal) gets its own settings back.
TEST_F(SerialLinkTest, ClosingGivesTheTerminalItsSettingsBack) {
    PtyPair pty(PtyPair::Mode::Cooked);
    const termios before = SetUnlikeTheSigns(pty.Slave());
    Connect(1, pty.SlavePath());
    m_link->OpenPort(1);
    ASSERT_TRUE(m_link->IsOpen());
    m_link->WriteByte(0x42);

    m_link->ClosePort();

    ExpectSameSettings(before, pty.Slave());
    EXPECT_EQ(pty.ReadMaster(1), std::vector<std::uint8_t>{0x42}) << "what was on its way";
}

enum class OwnTerminalRole {
    StandardInput = STDIN_FILENO,
    StandardOutput = STDOUT_FILENO,
    StandardError = STDERR_FILENO,
    Controlling,
    DevTty, // by the name that always means the controlling terminal
};

struct OwnTerminalCase {
    const char* name;
    OwnTerminalRole role;
    std::string which;
};

void PrintTo(const OwnTerminalCase& c, std::ostream* out) {
    *out << c.name;
}

class SerialLinkOwnTerminal : public SerialLinkTest,
                              public testing::WithParamInterface<OwnTerminalCase> {};

// `-p tty` from a shell: the terminal the program runs in is refused before it is touched,
// so the user's terminal keeps its settings, its keys and its exclusive use.
TEST_P(SerialLinkOwnTerminal, IsRefusedAndLeftAlone) {
    const OwnTerminalCase& c = GetParam();
    PtyPair terminal(PtyPair::Mode::Cooked);
    termios before{};
    ASSERT_EQ(::tcgetattr(terminal.Slave(), &before), 0);
    const fs::path device = c.role == OwnTerminalRole::DevTty ? "/dev/tty" : terminal.SlavePath();
    // A process of its own, whose standard streams and controlling terminal can change.
    ChildProcess child([&](const ChildProcess::Channel& channel) {
        switch (c.role) {
        case OwnTerminalRole::StandardInput:
        case OwnTerminalRole::StandardOutput:
        case OwnTerminalRole::StandardError:
            ::dup2(terminal.Slave(), static_cast<int>(c.role));
            break;
        case OwnTerminalRole::Controlling:
        case OwnTerminalRole::DevTty:
            if (::setsid() < 0 || ::ioctl(terminal.Slave(), TIOCSCTTY, 0) != 0) {
                return 2;
            }
            break;
        }
        std::vector<PortError> reports;
        const auto link = MakeLink(reports);
        link->OpenDevice(device);
        channel.Send(reports.size() == 1 ? DescribePortError(reports[0]) : "opened");
        return link->IsOpen() ? 1 : 0;
    });

    EXPECT_EQ(child.ReadLine(), device.string() + ": the terminal this program runs in (" +
                                    c.which + "), never a sign's line");
    EXPECT_EQ(child.Wait(), 0);
    ExpectSameSettings(before, terminal.Slave());
    EXPECT_TRUE(fs::is_empty(m_locks.Path())) << "no lock file";
    EXPECT_TRUE(OthersCanLock(terminal.SlavePath()));
}

INSTANTIATE_TEST_SUITE_P(
    Roles, SerialLinkOwnTerminal,
    testing::Values(
        OwnTerminalCase{"StandardInput", OwnTerminalRole::StandardInput, "its standard input"},
        OwnTerminalCase{"StandardOutput", OwnTerminalRole::StandardOutput, "its standard output"},
        OwnTerminalCase{"StandardError", OwnTerminalRole::StandardError, "its standard error"},
        OwnTerminalCase{"Controlling", OwnTerminalRole::Controlling, "its controlling terminal"},
        OwnTerminalCase{"DevTty", OwnTerminalRole::DevTty, "its controlling terminal"}),
    [](const testing::TestParamInfo<OwnTerminalCase>& info) { return info.param.name; });

TEST_F(SerialLinkTest, EveryByteValuePassesBothWaysUnchanged) {
    // Cooked to begin with: the link has to undo echo, CR/LF translation and XON/XOFF itself.
    PtyPair pty(PtyPair::Mode::Cooked);
    Connect(1, pty.SlavePath());
    m_link->OpenPort(1);
    ASSERT_TRUE(m_link->IsOpen());
    const std::vector<std::uint8_t> all = AllByteValues();

    for (const std::uint8_t byte : all) {
        m_link->WriteByte(byte);
    }
    EXPECT_EQ(pty.ReadMaster(all.size()), all);

    ASSERT_TRUE(pty.WriteMaster(all));
    ASSERT_EQ(WaitForCount(*m_link, 256), 256u);
    std::vector<std::uint8_t> received(all.size());
    std::size_t got = 0;
    while (got < received.size()) {
        const std::size_t landed = m_link->ReadInput(std::span(received).subspan(got));
        ASSERT_GT(landed, 0u);
        got += landed;
    }
    EXPECT_EQ(received, all);
    // Nothing came back by itself (a line discipline echo would fake the sign's).
    EXPECT_TRUE(pty.ReadMaster(1, 100ms).empty());
}

TEST_F(SerialLinkTest, CountsReadsAndPurgesWaitingInput) {
    PtyPair pty;
    Connect(1, pty.SlavePath());
    m_link->OpenPort(1);
    ASSERT_TRUE(m_link->IsOpen());
    EXPECT_EQ(m_link->InputCount(), 0u);
    std::uint8_t untouched = 0x77;
    EXPECT_EQ(m_link->ReadInput(std::span(&untouched, 1)), 0u) << "nothing waiting, no block";
    EXPECT_EQ(untouched, 0x77);

    const std::vector<std::uint8_t> sent{0x11, 0x13, 0x00, 0x0D, 0xAA};
    ASSERT_TRUE(pty.WriteMaster(sent));
    ASSERT_EQ(WaitForCount(*m_link, 5), 5u);

    std::array<std::uint8_t, 2> firstTwo{};
    EXPECT_EQ(m_link->ReadInput(firstTwo), 2u);
    EXPECT_EQ(firstTwo, (std::array<std::uint8_t, 2>{0x11, 0x13}));
    EXPECT_EQ(m_link->InputCount(), 3u);
    EXPECT_EQ(m_link->ReadInput({}), 0u);
    EXPECT_EQ(m_link->InputCount(), 3u);

    // Purging drops the input only: a byte written just before still goes out.
    m_link->WriteByte(0x42);
    m_link->PurgeInput();
    EXPECT_EQ(m_link->InputCount(), 0u);
    std::uint8_t none = 0;
    EXPECT_EQ(m_link->ReadInput(std::span(&none, 1)), 0u);
    EXPECT_EQ(pty.ReadMaster(1), std::vector<std::uint8_t>{0x42});

    // And input that comes after the purge is there as usual.
    ExpectWorkingLine(*m_link, pty);
}

struct SecondLinkCase {
    const char* name;
    bool sharesLockFolder; // false: the lock file is not seen (another lock folder, none)
    Reason reason;
};

void PrintTo(const SecondLinkCase& c, std::ostream* out) {
    *out << c.name;
}

class SerialLinkSecondLink : public SerialLinkTest,
                             public testing::WithParamInterface<SecondLinkCase> {};

// A second link (another editor, as root, so the terminal's exclusive flag does not stop it)
// is refused by the lock file or, not seeing that, by the flock; either way the holder keeps
// its port to itself.
TEST_P(SerialLinkSecondLink, IsRefusedAndLeavesTheHoldersExclusiveUse) {
    const SecondLinkCase& c = GetParam();
    PtyPair pty;
    Connect(1, pty.SlavePath());
    m_link->OpenPort(1);
    ASSERT_TRUE(m_link->IsOpen());

    TempDir otherLocks;
    std::vector<PortError> otherReports;
    const auto other =
        MakeLink(otherReports, c.sharesLockFolder ? m_locks.Path() : otherLocks.Path());
    other->OpenPort(1);
    EXPECT_FALSE(other->IsOpen());
    ExpectOnePortError(otherReports, c.reason, *other);
    if (c.reason == Reason::HeldByProcess) {
        EXPECT_EQ(otherReports[0].owner, ::getpid());
        EXPECT_EQ(otherReports[0].lockFile, LockFileOf(pty));
    }
    EXPECT_TRUE(m_reports.empty());

    // The holder is unharmed, and once it lets go the port can be had.
    EXPECT_EQ(test_support::OpenAsOtherUser(pty.SlavePath()), EBUSY);
    EXPECT_FALSE(OthersCanLock(pty.SlavePath()));
    EXPECT_TRUE(fs::exists(LockFileOf(pty)));
    ExpectWorkingLine(*m_link, pty);
    m_link->ClosePort();
    other->OpenPort(1);
    EXPECT_TRUE(other->IsOpen());
    EXPECT_EQ(otherReports.size(), 1u);
    ExpectWorkingLine(*other, pty);
}

INSTANTIATE_TEST_SUITE_P(
    Links, SerialLinkSecondLink,
    testing::Values(SecondLinkCase{"SameLockFolder", true, Reason::HeldByProcess},
                    SecondLinkCase{"OtherLockFolder", false, Reason::HeldByAnotherProgram}),
    [](const testing::TestParamInfo<SecondLinkCase>& info) { return info.param.name; });

TEST_F(SerialLinkTest, PortLockedByAnotherProgramIsRefused) {
    PtyPair pty;
    Connect(1, pty.SlavePath());
    const int holder = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    m_link->OpenPort(1);
    EXPECT_FALSE(m_link->IsOpen());
    ExpectOnePortError(m_reports, Reason::HeldByAnotherProgram, *m_link);
    EXPECT_FALSE(fs::exists(LockFileOf(pty))) << "a refused link leaves no lock file";

    ::close(holder);
    m_link->OpenPort(1);
    EXPECT_TRUE(m_link->IsOpen());
    EXPECT_FALSE(m_link->LastPortError().has_value());
    EXPECT_EQ(m_reports.size(), 1u);
}

TEST_F(SerialLinkTest, OpenPortIsExclusiveAgainstOtherProgramsUntilClosed) {
    PtyPair pty;
    Connect(1, pty.SlavePath());
    ASSERT_EQ(test_support::OpenAsOtherUser(pty.SlavePath()), 0)
        << "the check itself must be able to open";

    m_link->OpenPort(1);
    ASSERT_TRUE(m_link->IsOpen());
    EXPECT_EQ(test_support::OpenAsOtherUser(pty.SlavePath()), EBUSY);
    EXPECT_FALSE(OthersCanLock(pty.SlavePath()));

    // Closing gives the terminal back in full, though the pair still holds it open.
    m_link->ClosePort();
    EXPECT_EQ(test_support::OpenAsOtherUser(pty.SlavePath()), 0);
    EXPECT_TRUE(OthersCanLock(pty.SlavePath()));
}

TEST_F(SerialLinkTest, ReopeningTheSamePortWorks) {
    PtyPair pty;
    Connect(2, pty.SlavePath());
    for (int round = 0; round < 3; ++round) {
        m_link->OpenPort(2);
        ASSERT_TRUE(m_link->IsOpen()) << "round " << round;
        ExpectWorkingLine(*m_link, pty);
    }
    EXPECT_TRUE(m_reports.empty());
}

TEST_F(SerialLinkTest, SwitchingPortsLetsGoOfTheOldOneFirst) {
    PtyPair first;
    PtyPair third;
    Connect(1, first.SlavePath());
    Connect(3, third.SlavePath());
    m_link->OpenPort(1);
    ASSERT_TRUE(m_link->IsOpen());

    m_link->OpenPort(3);
    ASSERT_TRUE(m_link->IsOpen());
    EXPECT_TRUE(m_reports.empty());
    EXPECT_TRUE(OthersCanLock(first.SlavePath()));
    EXPECT_FALSE(OthersCanLock(third.SlavePath()));
    ExpectWorkingLine(*m_link, third);
    EXPECT_TRUE(first.ReadMaster(1, 50ms).empty());
}

TEST_F(SerialLinkTest, FailedSwitchLeavesNoPortThoughTheOldOneWorked) {
    PtyPair first;
    Connect(1, first.SlavePath());
    Connect(2, m_folder / "no-such-device");
    m_link->OpenPort(1);
    ASSERT_TRUE(m_link->IsOpen());

    m_link->OpenPort(2);
    EXPECT_FALSE(m_link->IsOpen());
    ExpectOnePortError(m_reports, Reason::NoSuchDevice, *m_link);
    EXPECT_TRUE(OthersCanLock(first.SlavePath()));
    EXPECT_FALSE(fs::exists(LockFileOf(first)));
    m_link->WriteByte(0x01);
    EXPECT_TRUE(first.ReadMaster(1, 50ms).empty());
}

// --- Waiting for input (the fast pace) ---------------------------------------------------

using Clock = std::chrono::steady_clock;

TEST_F(SerialLinkTest, AwaitInputWakesWhenABytesArrives) {
    PtyPair pty;
    Connect(1, pty.SlavePath());
    m_link->OpenPort(1);
    ASSERT_TRUE(m_link->IsOpen());

    std::thread sign([&pty] {
        std::this_thread::sleep_for(100ms);
        const std::uint8_t echo = 0x42;
        pty.WriteMaster(std::span(&echo, 1));
    });
    const Clock::time_point start = Clock::now();
    const bool arrived = m_link->AwaitInput(60s);
    const Clock::duration waited = Clock::now() - start;
    sign.join();

    EXPECT_TRUE(arrived);
    EXPECT_LT(waited, 30s) << "it woke for the byte, not at the end of the time";
    EXPECT_EQ(m_link->InputCount(), 1u);
    EXPECT_TRUE(m_link->AwaitInput(60s)) << "input already waiting: at once";
}

enum class Quiet { OpenLine, HungUpLine, NoPort };

const char* NameOf(const Quiet quiet) {
    switch (quiet) {
    case Quiet::OpenLine:
        return "OpenLine";
    case Quiet::HungUpLine:
        return "HungUpLine";
    case Quiet::NoPort:
        return "NoPort";
    }
    return "";
}

void PrintTo(const Quiet quiet, std::ostream* out) {
    *out << NameOf(quiet);
}

class SerialLinkQuietWait : public SerialLinkTest, public testing::WithParamInterface<Quiet> {};

// A wait without input lasts its whole time, never less: the fast pace counts these waits
// towards the give-up rule, and a hung-up line must not turn them into a busy loop.
TEST_P(SerialLinkQuietWait, LastsTheWholeTimeoutAndFindsNothing) {
    PtyPair pty;
    Connect(1, pty.SlavePath());
    if (GetParam() != Quiet::NoPort) {
        m_link->OpenPort(1);
        ASSERT_TRUE(m_link->IsOpen());
    }
    if (GetParam() == Quiet::HungUpLine) {
        pty.CloseMaster();
    }
    const Clock::time_point start = Clock::now();
    for (int period = 0; period < 3; ++period) {
        EXPECT_FALSE(m_link->AwaitInput(50ms));
    }
    EXPECT_GE(Clock::now() - start, 150ms);
}

INSTANTIATE_TEST_SUITE_P(Lines, SerialLinkQuietWait,
                         testing::Values(Quiet::OpenLine, Quiet::HungUpLine, Quiet::NoPort),
                         [](const testing::TestParamInfo<Quiet>& info) {
                             return std::string(NameOf(info.param));
                         });

// --- Lock files -----------------------------------------------------------------------

TEST_F(SerialLinkTest, OpenPortHoldsItsLockFileUntilClosed) {
    PtyPair pty;
    Connect(1, pty.SlavePath());

    m_link->OpenPort(1);
    ASSERT_TRUE(m_link->IsOpen());
    EXPECT_EQ(ReadFileBytes(LockFileOf(pty)), LockText(::getpid()));
    m_link->ClosePort();
    EXPECT_FALSE(fs::exists(LockFileOf(pty)));

    m_link->OpenPort(1);
    ASSERT_TRUE(fs::exists(LockFileOf(pty)));
    m_link.reset();
    EXPECT_FALSE(fs::exists(LockFileOf(pty)));
}

TEST_F(SerialLinkTest, MissingLockFolderIsNoError) {
    PtyPair pty;
    Connect(1, pty.SlavePath());
    std::vector<PortError> reports;
    const auto link = MakeLink(reports, m_locks / "no-such-folder");

    link->OpenPort(1);

    EXPECT_TRUE(link->IsOpen());
    EXPECT_TRUE(reports.empty());
    ExpectWorkingLine(*link, pty);
}

struct LockedPortCase {
    const char* name;
    bool live;  // the lock names a running process, else one that has ended
    bool opens; // the port opens (the lock was stale)
};

void PrintTo(const LockedPortCase& c, std::ostream* out) {
    *out << c.name;
}

class SerialLinkLockedPort : public SerialLinkTest,
                             public testing::WithParamInterface<LockedPortCase> {};

// Another serial program (a terminal program, a modem tool) marks the port with its lock file
// and never flocks it.
TEST_P(SerialLinkLockedPort, LiveLockKeepsThePortBusyAndAStaleOneIsRemoved) {
    const LockedPortCase& c = GetParam();
    PtyPair pty;
    Connect(1, pty.SlavePath());
    ChildProcess other([](const ChildProcess::Channel& channel) {
        channel.AwaitRelease();
        return 0;
    });
    const pid_t owner = other.Pid();
    if (!c.live) {
        other.Kill();
    }
    std::ofstream(LockFileOf(pty)) << LockText(owner);

    m_link->OpenPort(1);

    EXPECT_EQ(m_link->IsOpen(), c.opens);
    if (c.opens) {
        EXPECT_TRUE(m_reports.empty());
        EXPECT_EQ(ReadFileBytes(LockFileOf(pty)), LockText(::getpid()));
        ExpectWorkingLine(*m_link, pty);
        return;
    }
    ExpectOnePortError(m_reports, Reason::HeldByProcess, *m_link);
    EXPECT_EQ(m_reports[0].owner, owner);
    EXPECT_EQ(m_reports[0].lockFile, LockFileOf(pty));
    EXPECT_EQ(ReadFileBytes(LockFileOf(pty)), LockText(owner));
    // The device itself was never touched.
    EXPECT_TRUE(OthersCanLock(pty.SlavePath()));
    EXPECT_EQ(test_support::OpenAsOtherUser(pty.SlavePath()), 0);
}

INSTANTIATE_TEST_SUITE_P(Locks, SerialLinkLockedPort,
                         testing::Values(LockedPortCase{"LiveProcess", true, false},
                                         LockedPortCase{"EndedProcess", false, true}),
                         [](const testing::TestParamInfo<LockedPortCase>& info) {
                             return info.param.name;
                         });

// Two copies of the program, each its own process: the second is told the first one's pid;
// once the first has closed the port, the second gets it.
TEST_F(SerialLinkTest, PortOfAnotherCopyIsHeldByItsProcessUntilItCloses) {
    PtyPair pty;
    Connect(1, pty.SlavePath());
    const fs::path devices = m_folder.Path();
    const fs::path locks = m_locks.Path();
    ChildProcess first([&devices, &locks](const ChildProcess::Channel& channel) {
        SerialLink link(devices, locks, nullptr);
        link.OpenPort(1);
        channel.Send(link.IsOpen() ? "open" : "refused");
        channel.AwaitRelease();
        link.ClosePort();
        channel.Send("closed");
        return 0;
    });
    ASSERT_EQ(first.ReadLine(), "open");

    m_link->OpenPort(1);
    EXPECT_FALSE(m_link->IsOpen());
    ExpectOnePortError(m_reports, Reason::HeldByProcess, *m_link);
    EXPECT_EQ(m_reports[0].owner, first.Pid());

    first.Release();
    ASSERT_EQ(first.ReadLine(), "closed");
    m_link->OpenPort(1);
    EXPECT_TRUE(m_link->IsOpen());
    ExpectWorkingLine(*m_link, pty);
}

TEST_F(SerialLinkTest, PermissionDeniedNamesTheDevicesGroup) {
    PtyPair pty;
    Connect(1, pty.SlavePath());
    struct stat device {};
    ASSERT_EQ(::stat(pty.SlavePath().c_str(), &device), 0);
    const group* owners = ::getgrgid(device.st_gid);
    const std::string expectedGroup = owners != nullptr ? owners->gr_name : "";
    // Root passes every permission check, so it tries as another user; anyone else is shut
    // out by the device's mode.
    fs::permissions(m_folder.Path(), fs::perms(0755));
    if (::geteuid() != 0) {
        ::chmod(pty.SlavePath().c_str(), 0);
    }
    const fs::path devices = m_folder.Path();
    const fs::path locks = m_locks.Path();

    const int status = AsUnprivilegedUser([&devices, &locks, &expectedGroup] {
        std::vector<PortError> reports;
        SerialLink link(devices, locks, [&reports](const PortError& e) { reports.push_back(e); });
        link.OpenPort(1);
        if (link.IsOpen() || reports.size() != 1) {
            return 1;
        }
        if (reports[0].reason != Reason::PermissionDenied) {
            return 2;
        }
        return reports[0].group == expectedGroup ? 0 : 3;
    });

    EXPECT_EQ(status, 0) << "1: opened or not one report, 2: another reason, 3: another group";
    EXPECT_FALSE(expectedGroup.empty());
}

enum class BadEntry { Missing, DanglingSymlink, LinkLoop, RegularFile, Folder, Fifo, NotATerminal };

struct BadPortCase {
    const char* name;
    int port;
    BadEntry entry;
    Reason reason;
};

void PrintTo(const BadPortCase& c, std::ostream* out) {
    *out << c.name;
}

class SerialLinkBadPort : public SerialLinkTest, public testing::WithParamInterface<BadPortCase> {
protected:
    // Makes the entry for the case; gives the file whose content must stay as it was.
    fs::path MakeEntry(const BadPortCase& param) {
        const fs::path entry = m_folder / ("COM" + std::to_string(param.port));
        switch (param.entry) {
        case BadEntry::Missing:
            break;
        case BadEntry::DanglingSymlink:
            fs::create_symlink(m_folder / "unplugged", entry);
            break;
        case BadEntry::LinkLoop:
            fs::create_symlink(m_folder / "loop", entry);
            fs::create_symlink(entry, m_folder / "loop");
            break;
        case BadEntry::RegularFile:
            std::ofstream(entry) << "keep me";
            return entry;
        case BadEntry::Folder:
            fs::create_directory(entry);
            break;
        case BadEntry::Fifo:
            ::mkfifo(entry.c_str(), 0600);
            break;
        case BadEntry::NotATerminal:
            // A character device, but no terminal.
            fs::create_symlink("/dev/null", entry);
            break;
        }
        return {};
    }
};

TEST_P(SerialLinkBadPort, ReportsOnceAndLeavesNoPort) {
    const BadPortCase& param = GetParam();
    PtyPair working;
    const int workingPort = param.port == 1 ? 2 : 1;
    Connect(workingPort, working.SlavePath());
    const fs::path keep = MakeEntry(param);
    m_link->OpenPort(workingPort);
    ASSERT_TRUE(m_link->IsOpen());

    m_link->OpenPort(param.port);
    EXPECT_FALSE(m_link->IsOpen());
    ExpectOnePortError(m_reports, param.reason, *m_link);
    const bool numbered = param.entry != BadEntry::Missing;
    EXPECT_EQ(m_reports[0].port, param.port);
    EXPECT_EQ(m_reports[0].device,
              numbered ? m_folder / ("COM" + std::to_string(param.port)) : fs::path());
    if (param.entry == BadEntry::DanglingSymlink) {
        EXPECT_EQ(m_reports[0].target, m_folder / "unplugged");
    }
    EXPECT_TRUE(fs::is_empty(m_locks.Path())) << "no lock file is left behind";

    // Without a port the operations do nothing, and nothing reached any file.
    m_link->WriteByte(0x33);
    m_link->PurgeInput();
    EXPECT_EQ(m_link->InputCount(), 0u);
    EXPECT_TRUE(working.ReadMaster(1, 50ms).empty());
    if (!keep.empty()) {
        std::ifstream file(keep);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "keep me");
    }
    EXPECT_EQ(m_reports.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SerialLinkBadPort,
    testing::Values(BadPortCase{"DanglingSymlink", 1, BadEntry::DanglingSymlink,
                                Reason::NoSuchDevice},
                    BadPortCase{"LinkLoop", 2, BadEntry::LinkLoop, Reason::LinkLoop},
                    BadPortCase{"RegularFile", 2, BadEntry::RegularFile, Reason::NotATerminal},
                    BadPortCase{"Folder", 3, BadEntry::Folder, Reason::NotATerminal},
                    BadPortCase{"Fifo", 4, BadEntry::Fifo, Reason::NotATerminal},
                    BadPortCase{"NotATerminal", 1, BadEntry::NotATerminal, Reason::NotATerminal},
                    BadPortCase{"PortZero", 0, BadEntry::Missing, Reason::NoSuchPort},
                    BadPortCase{"PortFive", 5, BadEntry::Missing, Reason::NoSuchPort},
                    BadPortCase{"NegativePort", -3, BadEntry::Missing, Reason::NoSuchPort}),
    [](const testing::TestParamInfo<BadPortCase>& info) { return info.param.name; });

// A device named directly goes through the same checks and locks as a port; only the way to
// the device differs.
TEST_F(SerialLinkTest, DeviceNamedDirectlyIsOpenedAndRefusedAsAPortIs) {
    PtyPair pty;
    const fs::path alias = m_folder / "sign";
    fs::create_symlink(pty.SlavePath(), alias);
    m_link->OpenDevice(alias);
    ASSERT_TRUE(m_link->IsOpen());
    EXPECT_FALSE(m_link->LastPortError().has_value());
    ExpectWorkingLine(*m_link, pty);
    EXPECT_EQ(ReadFileBytes(LockFileOf(pty)), LockText(::getpid()));

    // A second link finds the device held, by whichever name it asks for it.
    std::vector<PortError> others;
    const auto other = MakeLink(others);
    other->OpenDevice(pty.SlavePath());
    EXPECT_FALSE(other->IsOpen());
    ExpectOnePortError(others, Reason::HeldByProcess, *other);
    EXPECT_EQ(DescribePortError(others[0]), pty.SlavePath().string() + ": held by " +
                                                test_support::ThisProgramName() + " (process " +
                                                std::to_string(::getpid()) + ", lock file " +
                                                LockFileOf(pty).string() + ")");

    std::ofstream(m_folder / "notes") << "keep me";
    m_link->OpenDevice(m_folder / "notes");
    EXPECT_FALSE(m_link->IsOpen());
    ExpectOnePortError(m_reports, Reason::NotATerminal, *m_link);
    EXPECT_EQ(m_reports[0].port, 0);
    EXPECT_FALSE(fs::exists(LockFileOf(pty))) << "the old device was let go first";
    EXPECT_EQ(ReadFileBytes(m_folder / "notes"), "keep me");
}

TEST_F(SerialLinkTest, EveryOperationWithoutAPortDoesNothing) {
    EXPECT_FALSE(m_link->IsOpen());
    m_link->WriteByte(0xAA);
    EXPECT_EQ(m_link->InputCount(), 0u);
    std::uint8_t buffer = 0x99;
    EXPECT_EQ(m_link->ReadInput(std::span(&buffer, 1)), 0u);
    EXPECT_EQ(buffer, 0x99);
    m_link->PurgeInput();
    m_link->ClosePort();
    m_link->ClosePort();
    EXPECT_FALSE(m_link->IsOpen());
    EXPECT_TRUE(m_reports.empty());

    // The same after a port was open and closed again.
    PtyPair pty;
    Connect(1, pty.SlavePath());
    m_link->OpenPort(1);
    ASSERT_TRUE(m_link->IsOpen());
    m_link->ClosePort();
    EXPECT_FALSE(m_link->IsOpen());
    const std::uint8_t waiting = 0x10;
    ASSERT_TRUE(pty.WriteMaster(std::span(&waiting, 1)));
    m_link->WriteByte(0xAA);
    EXPECT_EQ(m_link->InputCount(), 0u);
    EXPECT_EQ(m_link->ReadInput(std::span(&buffer, 1)), 0u);
    EXPECT_TRUE(pty.ReadMaster(1, 50ms).empty());
    EXPECT_TRUE(m_reports.empty());
}

TEST_F(SerialLinkTest, FailureWithoutAReporterIsQuiet) {
    SerialLink link(m_folder.Path(), m_locks.Path(), nullptr);
    link.OpenPort(7);
    EXPECT_FALSE(link.IsOpen());
    ASSERT_TRUE(link.LastPortError().has_value());
    EXPECT_EQ(link.LastPortError()->reason, Reason::NoSuchPort);
}

// A USB adapter pulled out mid-use: the terminal hangs up under the open port.
TEST_F(SerialLinkTest, HungUpPortFailsQuietlyAndTheNextOpenStartsClean) {
    auto unplugged = std::make_unique<PtyPair>();
    Connect(1, unplugged->SlavePath());
    m_link->OpenPort(1);
    ASSERT_TRUE(m_link->IsOpen());
    unplugged->CloseMaster();

    // Far more writes than any buffer holds: none of them may block.
    for (int write = 0; write < 20000; ++write) {
        m_link->WriteByte(static_cast<std::uint8_t>(write));
    }
    EXPECT_EQ(m_link->InputCount(), 0u);
    std::uint8_t buffer = 0;
    EXPECT_EQ(m_link->ReadInput(std::span(&buffer, 1)), 0u);
    m_link->PurgeInput();
    EXPECT_TRUE(m_reports.empty());
    // The line says why it went quiet, naming the port as it was opened, and offers nothing
    // to watch: the hung-up descriptor would wake a loop for ever.
    const std::optional<PortError> lost = m_link->LineError();
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(DescribePortError(*lost), "com1 (" + (m_folder / "COM1").string() + " -> " +
                                            unplugged->SlavePath().string() +
                                            "): device failed (Input/output error)");
    EXPECT_EQ(m_link->WatchForInput().descriptor, -1);

    // Plugged in again (a new terminal behind the same name): reopening just works.
    PtyPair replugged;
    Connect(1, replugged.SlavePath());
    m_link->OpenPort(1);
    ASSERT_TRUE(m_link->IsOpen());
    EXPECT_TRUE(m_reports.empty());
    EXPECT_FALSE(m_link->LineError().has_value());
    ExpectWorkingLine(*m_link, replugged);
    unplugged.reset();
    m_link->ClosePort();
    EXPECT_TRUE(OthersCanLock(replugged.SlavePath()));
}

// Whichever use of the line meets the hang-up first tells of it: the idle byte's write, the
// look for an echo, or the wait for one.
enum class FirstUse { Write, Read, Wait };

class SerialLinkLostLine : public SerialLinkTest, public testing::WithParamInterface<FirstUse> {};

TEST_P(SerialLinkLostLine, IsToldByTheFirstUseThatMeetsIt) {
    PtyPair pty;
    const fs::path device = m_folder / "sign";
    fs::create_symlink(pty.SlavePath(), device);
    m_link->OpenDevice(device);
    ASSERT_TRUE(m_link->IsOpen());
    ExpectWorkingLine(*m_link, pty);
    EXPECT_FALSE(m_link->LineError().has_value());
    pty.CloseMaster();

    std::uint8_t buffer = 0;
    switch (GetParam()) {
    case FirstUse::Write:
        m_link->WriteByte(0xAA);
        break;
    case FirstUse::Read:
        EXPECT_EQ(m_link->ReadInput(std::span(&buffer, 1)), 0u);
        break;
    case FirstUse::Wait:
        EXPECT_FALSE(m_link->AwaitInput(50ms));
        break;
    }
    const std::optional<PortError> lost = m_link->LineError();
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(lost->reason, Reason::DeviceFailed);
    EXPECT_EQ(lost->device, device);
    EXPECT_EQ(lost->target, pty.SlavePath());
    EXPECT_TRUE(m_reports.empty()) << "the reporter is for openings";
    // Still open: letting go of the port is its holder's decision.
    EXPECT_TRUE(m_link->IsOpen());
    m_link->ClosePort();
    EXPECT_FALSE(m_link->LineError().has_value());
}

INSTANTIATE_TEST_SUITE_P(Uses, SerialLinkLostLine,
                         testing::Values(FirstUse::Write, FirstUse::Read, FirstUse::Wait),
                         [](const testing::TestParamInfo<FirstUse>& info) {
                             return std::string(info.param == FirstUse::Write  ? "Write"
                                                : info.param == FirstUse::Read ? "Read"
                                                                               : "Wait");
                         });

} // namespace
} // namespace ledsign::link
