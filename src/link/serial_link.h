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
#include "link/port_error.h"
#ifndef _WIN32
#include "link/uucp_lock.h"
#endif

namespace signlink {

// What the operator is shown when a port cannot be had, whatever the reason.
inline constexpr std::string_view kPortErrorText = "COM err,try again!!";
inline constexpr std::string_view kPortErrorCaption = "Comm Error";

// The one serial port to the sign: 9600 baud 8N1, raw, no flow control, DTR and RTS off,
// held for exclusive use. Opening trouble is reported once, with its reason; nothing else the
// link does is reported.
//
// One implementation per platform: serial_link_posix.cpp opens the terminal that port p maps
// to (DevicePathForPort) and holds it with flock, the terminal's exclusive flag and a lock file
// in the lock folder; serial_link_win32.cpp opens the system's COMp without sharing, and there
// the two folders are not used (ports are the system's own, and Windows itself refuses a
// second opener).
class SerialLink final : public Link {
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
    void OpenPort(int port);
    // The same for a device named directly (/dev/ttyUSB0) instead of by its port number: the
    // same checks, locks, settings and reasons; the error's port is 0.
    void OpenDevice(const std::filesystem::path& device);
    void ClosePort();
    // Why the last OpenPort failed; empty after one that worked.
    const std::optional<PortError>& LastPortError() const { return m_lastError; }

    bool IsOpen() const override;
    std::uint32_t Openings() const override { return m_openings; }
    void WriteByte(std::uint8_t byte) override;
    std::uint32_t InputCount() override;
    std::size_t ReadInput(std::span<std::uint8_t> buffer) override;
    void PurgeInput() override;
    bool AwaitInput(std::chrono::milliseconds timeout) override;

private:
    // Opens `error.device`, or fails with `error` and the reason.
    void Open(PortError error);
    void Fail(PortError error);

    std::filesystem::path m_deviceFolder;
    std::filesystem::path m_lockFolder;
    PortErrorReporter m_reportError;
    std::optional<PortError> m_lastError;
    std::uint32_t m_openings = 0;
#ifdef _WIN32
    // The open port: its handle, the writes still on their way and the input read ahead while
    // waiting for it. Defined in serial_link_win32.cpp; null without a port.
    struct Port;
    std::unique_ptr<Port> m_port;
#else
    bool Configure();

    int m_fd = -1;
    // Whether this link set the terminal's exclusive flag: the flag belongs to the terminal,
    // so a link that did not set it must never clear it.
    bool m_exclusive = false;
    UucpLock m_lock;
#endif
};

} // namespace signlink
