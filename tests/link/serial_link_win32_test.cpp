// The Windows serial link against the sign simulator on the Linux side: the test runs under
// wine, whose COM1 leads to the simulator's pseudo-terminal (tests/wine/with-sim.sh starts a
// fresh simulator for every run and logs its bytes to LEDSIGN_SIM_LOG).

#include "link/serial_link.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "download/downloader.h"
#include "download/downloader_frames.h"
#include "download/sleeping_observer.h"
#include "link/recorded_errors_fixture.h"
#include "support/file_bytes.h"
#include "support/sim_log.h"

namespace {

using namespace std::chrono_literals;
using ledsign::link::PortError;
using ledsign::link::SerialLink;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Every byte the simulator has received so far.
Bytes ReceivedBySim() {
    return ledsign::test_support::ReceivedBytes(ledsign::test_support::ReadSimLog(LEDSIGN_SIM_LOG));
}

// Waits until `count` bytes are waiting; gives what is waiting then, or after 5 s.
std::uint32_t WaitForCount(SerialLink& link, const std::uint32_t count) {
    const auto end = Clock::now() + 5s;
    while (link.InputCount() < count && Clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    return link.InputCount();
}

class SerialLinkWin32 : public ledsign::link_test::RecordedErrorsFixture<> {
protected:
    void SetUp() override {
        m_link.OpenPort(1);
        ASSERT_TRUE(m_link.IsOpen()) << Reported();
    }
};

// The sign's frames carry every byte value as data, the flow-control bytes 0x11 and 0x13, NUL
// and the line ends included.
TEST_F(SerialLinkWin32, EveryByteValueComesBackUnchanged) {
    Bytes sent;
    Bytes echoed;
    for (int value = 0; value <= 0xFF; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        m_link.WriteByte(byte);
        sent.push_back(byte);
        ASSERT_TRUE(m_link.AwaitInput(5s)) << "no echo of " << value;
        std::array<std::uint8_t, 1> one{};
        ASSERT_EQ(m_link.ReadInput(one), 1U);
        echoed.push_back(one[0]);
    }
    EXPECT_EQ(echoed, sent);
    EXPECT_EQ(m_link.InputCount(), 0U);
    EXPECT_EQ(ReceivedBySim(), sent);
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(SerialLinkWin32, CountsAndReadsWhatIsWaitingWithoutBlocking) {
    const Bytes sent{0x41, 0x00, 0x13, 0x11, 0x0D};
    for (const std::uint8_t byte : sent) {
        m_link.WriteByte(byte);
    }
    ASSERT_EQ(WaitForCount(m_link, 5), 5U);
    std::array<std::uint8_t, 3> three{};
    ASSERT_EQ(m_link.ReadInput(three), 3U);
    EXPECT_EQ(Bytes(three.begin(), three.end()), Bytes(sent.begin(), sent.begin() + 3));
    EXPECT_EQ(m_link.InputCount(), 2U);
    std::array<std::uint8_t, 10> rest{};
    ASSERT_EQ(m_link.ReadInput(rest), 2U);
    EXPECT_EQ(Bytes(rest.begin(), rest.begin() + 2), Bytes(sent.begin() + 3, sent.end()));
    // Nothing waiting: the read comes back empty instead of waiting for the line.
    EXPECT_EQ(m_link.ReadInput(rest), 0U);
}

TEST_F(SerialLinkWin32, WaitEndsWithInputAndKeepsItForTheReader) {
    m_link.WriteByte(0x5A);
    ASSERT_TRUE(m_link.AwaitInput(5s));
    EXPECT_EQ(WaitForCount(m_link, 1), 1U);
    std::array<std::uint8_t, 4> read{};
    ASSERT_EQ(m_link.ReadInput(read), 1U);
    EXPECT_EQ(read[0], 0x5A);
    EXPECT_EQ(m_link.InputCount(), 0U);
}

TEST_F(SerialLinkWin32, WaitWithoutInputTakesTheWholeTime) {
    const auto start = Clock::now();
    EXPECT_FALSE(m_link.AwaitInput(200ms));
    EXPECT_GE(Clock::now() - start, 200ms);
    // A write after the cancelled wait still gets through and back.
    m_link.WriteByte(0x33);
    ASSERT_TRUE(m_link.AwaitInput(5s));
    std::array<std::uint8_t, 1> one{};
    ASSERT_EQ(m_link.ReadInput(one), 1U);
    EXPECT_EQ(one[0], 0x33);
}

TEST_F(SerialLinkWin32, PurgeDropsWaitingInputAlsoWhatTheWaitHolds) {
    for (const std::uint8_t byte : {0x01, 0x02, 0x03}) {
        m_link.WriteByte(byte);
    }
    ASSERT_TRUE(m_link.AwaitInput(5s)); // holds the first byte now
    ASSERT_EQ(WaitForCount(m_link, 3), 3U);
    m_link.PurgeInput();
    EXPECT_EQ(m_link.InputCount(), 0U);
    std::array<std::uint8_t, 4> read{};
    EXPECT_EQ(m_link.ReadInput(read), 0U);

    m_link.WriteByte(0x04);
    ASSERT_TRUE(m_link.AwaitInput(5s));
    ASSERT_EQ(m_link.ReadInput(read), 1U);
    EXPECT_EQ(read[0], 0x04);
}

TEST_F(SerialLinkWin32, ReopeningAndSwitchingPorts) {
    // The same port again: closed first, then open again and working.
    m_link.OpenPort(1);
    ASSERT_TRUE(m_link.IsOpen()) << Reported();
    m_link.WriteByte(0x21);
    ASSERT_TRUE(m_link.AwaitInput(5s));

    // A port that cannot be had leaves no port at all, although COM1 worked.
    m_link.OpenPort(5);
    EXPECT_FALSE(m_link.IsOpen());
    ASSERT_EQ(m_errors.size(), 1U);
    EXPECT_EQ(m_errors[0].reason, PortError::Reason::NoSuchPort);
    EXPECT_EQ(m_link.InputCount(), 0U);
    m_link.WriteByte(0x22); // nowhere to go
    m_link.PurgeInput();
    m_link.ClosePort();

    m_link.OpenPort(1);
    ASSERT_TRUE(m_link.IsOpen()) << Reported();
    EXPECT_FALSE(m_link.LastPortError().has_value());
    EXPECT_EQ(ReceivedBySim(), (Bytes{0x21}));
}

TEST_F(SerialLinkWin32, PortWithNothingBehindItIsRefused) {
    // COM2 of the test prefix leads to an entry that does not exist.
    m_link.OpenPort(2);
    EXPECT_FALSE(m_link.IsOpen());
    ASSERT_EQ(m_errors.size(), 1U);
    EXPECT_EQ(m_errors[0].port, 2);
    EXPECT_EQ(m_errors[0].device, std::filesystem::path(L"\\\\.\\COM2"));
    EXPECT_EQ(ledsign::link::DescribePortError(m_errors[0]).rfind("com2 (\\\\.\\COM2): ", 0), 0U)
        << ledsign::link::DescribePortError(m_errors[0]);
}

// A port beyond COM4 is named in the device namespace; nothing else is opened at all, so a
// file by such a path is never opened for writing.
TEST_F(SerialLinkWin32, DeviceByItsNameOnlyInTheDeviceNamespace) {
    m_link.OpenDevice(L"\\\\.\\COM1");
    ASSERT_TRUE(m_link.IsOpen()) << Reported();
    m_link.WriteByte(0x2A);
    ASSERT_TRUE(m_link.AwaitInput(5s));

    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / "ledsign-not-a-port.txt";
    ledsign::test_support::WriteFileBytes(file, "keep");
    m_link.OpenDevice(file);
    EXPECT_FALSE(m_link.IsOpen());
    ASSERT_EQ(m_errors.size(), 1U);
    EXPECT_EQ(m_errors[0].port, 0);
    EXPECT_EQ(ledsign::link::DescribePortError(m_errors[0]), file.string() + ": not a terminal");
    EXPECT_EQ(ledsign::test_support::ReadFileBytes(file), "keep");
    std::filesystem::remove(file);
}

// Only a COM device is opened: a pipe's server never sees a client, a volume is never opened.
TEST_F(SerialLinkWin32, NothingButAComDeviceIsOpened) {
    const wchar_t* const pipe = L"\\\\.\\pipe\\ledsign-not-a-port";
    const HANDLE server = ::CreateNamedPipeW(pipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT,
                                             1, 64, 64, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    for (const wchar_t* name :
         {pipe, L"\\\\.\\C:", L"\\\\.\\NUL", L"\\\\.\\COM0", L"\\\\.\\COM1\\x", L"\\\\.\\COM257"}) {
        m_errors.clear();
        m_link.OpenDevice(name);
        EXPECT_FALSE(m_link.IsOpen());
        ASSERT_EQ(m_errors.size(), 1U);
        EXPECT_EQ(m_errors[0].reason, PortError::Reason::NotATerminal)
            << ledsign::link::DescribePortError(m_errors[0]);
    }
    // No client ever connected.
    EXPECT_FALSE(::ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));
    ::CloseHandle(server);

    m_link.OpenDevice(L"\\\\.\\com1"); // in any case
    EXPECT_TRUE(m_link.IsOpen()) << Reported();
}

TEST_F(SerialLinkWin32, SecondOpenerIsRefused) {
    if (UnderWine()) {
        GTEST_SKIP() << "wine opens a COM port for everyone who asks, share mode 0 or not";
    }
    std::vector<PortError> errors;
    SerialLink second({}, {}, [&errors](const PortError& error) { errors.push_back(error); });
    second.OpenPort(1);
    EXPECT_FALSE(second.IsOpen());
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].reason, PortError::Reason::HeldByAnotherProgram);
}

// What the link set, as the port reports it to a second handle. Windows refuses that handle
// (the port is held), so this can only be seen under wine, which reads the settings back from
// the pseudo-terminal.
TEST_F(SerialLinkWin32, LineHasTheSignsSettings) {
    const HANDLE port = ::CreateFileW(L"\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        GTEST_SKIP() << "the port is held by the link, as it should be";
    }
    DCB settings{};
    settings.DCBlength = sizeof settings;
    const BOOL read = ::GetCommState(port, &settings);
    ::CloseHandle(port);
    ASSERT_TRUE(read);
    EXPECT_EQ(settings.BaudRate, 9600U);
    EXPECT_EQ(settings.ByteSize, 8);
    EXPECT_EQ(settings.Parity, NOPARITY);
    EXPECT_EQ(settings.StopBits, ONESTOPBIT);
    EXPECT_EQ(settings.fOutxCtsFlow, 0U);
    EXPECT_EQ(settings.fOutxDsrFlow, 0U);
    EXPECT_EQ(settings.fOutX, 0U);
    EXPECT_EQ(settings.fInX, 0U);
    EXPECT_EQ(settings.fNull, 0U);
    // DTR and RTS: a pseudo-terminal has no modem lines, and wine reports them as on whatever
    // was asked, so they are not looked at here.
}

using ledsign::download_test::SleepingObserver;

class DownloadWin32 : public SerialLinkWin32,
                      public testing::WithParamInterface<ledsign::download::EchoPace> {};

TEST_P(DownloadWin32, FourFramesArriveByteForByte) {
    const std::array<ledsign::signtext::MessageSlot, 4> slots{
        ledsign::signtext::MessageSlot{"HELLO WORLD", 2, 7},
        ledsign::signtext::MessageSlot{"", 1, 1}, ledsign::signtext::MessageSlot{"SIGN 42", 4, 3},
        ledsign::signtext::MessageSlot{"Z", 9, 9}};
    SleepingObserver watch;
    ledsign::download::Downloader downloader(m_link, GetParam(), watch);
    downloader.SendIdleByte(); // an idle byte first, whose echo the download finds waiting

    EXPECT_TRUE(downloader.Download(ledsign::download_test::FramesOf(slots), &watch).ok());
    Bytes expected{ledsign::download::kIdleByte};
    const Bytes frames = ledsign::download_test::LineOf(slots);
    expected.insert(expected.end(), frames.begin(), frames.end());
    EXPECT_EQ(ReceivedBySim(), expected);
}

INSTANTIATE_TEST_SUITE_P(Paces, DownloadWin32,
                         testing::Values(ledsign::download::EchoPace::Steady,
                                         ledsign::download::EchoPace::Fast),
                         [](const auto& info) {
                             return info.param == ledsign::download::EchoPace::Fast ? "Fast"
                                                                                    : "Steady";
                         });

} // namespace
