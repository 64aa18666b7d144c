#include "link/serial_link.h"

#include <utility>

#include "link/port_naming.h"

// What opening a port means on every system; serial_link_posix.cpp and serial_link_win32.cpp
// hold the system's own part (Open, ClosePort and the line itself).
namespace signlink {

void SerialLink::Fail(PortError error) {
    ClosePort();
    m_lastError = std::move(error);
    if (m_reportError) {
        m_reportError(*m_lastError);
    }
}

void SerialLink::OpenPort(const int port) {
    // The old port goes first, so a failed switch leaves no port at all.
    ClosePort();
    m_lastError.reset();
    ++m_openings;

    PortError error;
    error.port = port;
    error.device = DevicePathForPort(port, m_deviceFolder);
    if (error.device.empty()) {
        error.reason = PortError::Reason::NoSuchPort;
        return Fail(std::move(error));
    }
    Open(std::move(error));
}

void SerialLink::OpenDevice(const std::filesystem::path& device) {
    ClosePort();
    m_lastError.reset();
    ++m_openings;

    PortError error;
    error.device = device;
    if (device.empty()) {
        error.reason = PortError::Reason::NoSuchDevice;
        return Fail(std::move(error));
    }
    Open(std::move(error));
}

} // namespace signlink
