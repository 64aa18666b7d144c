#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "link/link.h"
#include "link/one_shot_event.h"
#include "link/port_error.h"

namespace ledsign::link {

class NetworkLink;
struct PortUrl;

// What the operator is shown when a port cannot be had, whatever the reason.
inline constexpr std::string_view kPortErrorText = "COM err,try again!!";
inline constexpr std::string_view kPortErrorCaption = "Comm Error";

// The one port to the sign: a serial port at 9600 baud 8N1, raw, no flow control, DTR and RTS
// off, held for exclusive use; or a sign behind a serial device server on the network
// (NetworkLink), which the code above cannot tell apart. Opening trouble is reported once,
// with its reason; nothing else the link does is reported.
//
// Port p maps to a device (DevicePathForPort), or to a network port where its COMp entry is
// a file holding the URL (PortUrlInEntry). The serial device is opened by the platform's
// part: serial_link_linux.cpp opens the terminal and holds it with flock, the terminal's
// exclusive flag and a lock file in the lock folder; serial_link_win32.cpp opens the system's
// COMp without sharing, and there the two folders are not used (ports are the system's own,
// and Windows itself refuses a second opener).
class SerialLink final : public PortLink {
public:
    using PortErrorReporter = std::function<void(const PortError& error)>;

    // `lockFolder` holds the lock files (DefaultLockFolder() for the system's; empty for
    // none).
    SerialLink(std::filesystem::path deviceFolder, std::filesystem::path lockFolder,
               PortErrorReporter reportError);
    ~SerialLink() override;
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // Closes any open port first, then opens port 1 to 4; on failure reports and leaves no port.
    void OpenPort(int port) override;
    // The same for a device named directly (/dev/ttyUSB0) instead of by its port number: the
    // same checks, locks, settings and reasons; the error's port is 0.
    void OpenDevice(const std::filesystem::path& device);
    // The same for a network port named by its URL (socket://HOST:PORT, rfc2217://HOST:PORT):
    // the error's port is 0 and its device the URL as given.
    void OpenUrl(std::string_view url);
    void ClosePort() override;
    const std::optional<PortError>& LastPortError() const override { return m_lastError; }
    // Why an open port has gone quiet since it opened: the server of a network port closed
    // the connection (ConnectionClosed) or broke the protocol (ProtocolError), or a serial
    // device failed a read or a write or hung up (DeviceFailed). Empty otherwise. Said of the
    // port as it was opened (its number, device and where that leads).
    std::optional<PortError> LineError() const override;
    // The network port's connect runs on a thread of its own while `wait` runs here.
    void SetConnectWait(std::function<void()> wait) override { m_connectWait = std::move(wait); }
    // Once `stop` is set, a network port being opened gives up at once, wherever it is (its
    // host lookup, its connect, the Telnet agreement), with the reason Stopped. It must
    // outlive the openings; null for none.
    void SetStopRequest(const OneShotEvent* stop) { m_stop = stop; }

    bool IsOpen() const override;
    std::uint32_t Openings() const override { return m_openings; }
    void WriteByte(std::uint8_t byte) override;
    std::uint32_t InputCount() override;
    std::size_t ReadInput(std::span<std::uint8_t> buffer) override;
    void PurgeInput() override;
    bool AwaitInput(std::chrono::milliseconds timeout) override;
    InputWatch WatchForInput() const override;

private:
    // What every opening starts with: no port, no reason, one more opening.
    void BeginOpening();
    // OpenSerialDevice for `error.device`, kept as the open port; Fail when it cannot.
    void OpenSerial(PortError error);
    void OpenNetwork(std::string_view url, PortError error);
    // NetworkLink::Open, with m_connectWait called meanwhile when there is one.
    std::unique_ptr<NetworkLink> Connect(const PortUrl& url, PortError& error);
    void Fail(PortError error);

    std::filesystem::path m_deviceFolder;
    std::filesystem::path m_lockFolder;
    PortErrorReporter m_reportError;
    std::function<void()> m_connectWait;
    const OneShotEvent* m_stop = nullptr;
    std::optional<PortError> m_lastError;
    std::uint32_t m_openings = 0;
    // The open port, or null.
    std::unique_ptr<Link> m_line;
    // m_line when the open port is a network port.
    NetworkLink* m_network = nullptr;
    // The open port as it was asked for and where it led, for LineError.
    PortError m_openPort;
};

// Opens the serial device `error.device` with the sign's line settings, held for exclusive
// use (on POSIX also with a lock file in `lockFolder`, none when it is empty). Gives nothing
// when it cannot, with `error.reason` and its details set. One per platform.
std::unique_ptr<Link> OpenSerialDevice(PortError& error, const std::filesystem::path& lockFolder);

} // namespace ledsign::link