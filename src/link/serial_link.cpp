#include "link/serial_link.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "link/network_link.h"
#include "link/port_naming.h"
#include "link/port_url.h"

// What opening a port means on every system; serial_link_linux.cpp and serial_link_win32.cpp
// hold the system's own part (OpenSerialDevice and the line itself).
namespace ledsign::link {

namespace {

// How often a window waiting for a network port's connect gets its turn: as often as the
// download's echo wait gives it one.
constexpr int kConnectWaitMs = 50;

} // namespace

SerialLink::SerialLink(std::filesystem::path deviceFolder, std::filesystem::path lockFolder,
                       PortErrorReporter reportError)
    : m_deviceFolder(std::move(deviceFolder)), m_lockFolder(std::move(lockFolder)),
      m_reportError(std::move(reportError)) {}

SerialLink::~SerialLink() {
    ClosePort();
}

void SerialLink::Fail(PortError error) {
    ClosePort();
    m_lastError = std::move(error);
    if (m_reportError) {
        m_reportError(*m_lastError);
    }
}

void SerialLink::BeginOpening() {
    // The old port goes first, so a failed switch leaves no port at all.
    ClosePort();
    m_lastError.reset();
    ++m_openings;
}

void SerialLink::OpenPort(const int port) {
    BeginOpening();

    PortError error;
    error.port = port;
    error.device = DevicePathForPort(port, m_deviceFolder);
    if (error.device.empty()) {
        error.reason = PortError::Reason::NoSuchPort;
        return Fail(std::move(error));
    }
    if (const std::optional<std::string> url = PortUrlInEntry(error.device)) {
        return OpenNetwork(*url, std::move(error));
    }
    OpenSerial(std::move(error));
}

void SerialLink::OpenDevice(const std::filesystem::path& device) {
    BeginOpening();

    PortError error;
    error.device = device;
    if (device.empty()) {
        error.reason = PortError::Reason::NoSuchDevice;
        return Fail(std::move(error));
    }
    OpenSerial(std::move(error));
}

void SerialLink::OpenSerial(PortError error) {
    m_line = OpenSerialDevice(error, m_lockFolder);
    if (!m_line) {
        return Fail(std::move(error));
    }
    m_openPort = std::move(error);
}

void SerialLink::OpenUrl(const std::string_view url) {
    BeginOpening();

    PortError error;
    error.device = std::string(url);
    OpenNetwork(url, std::move(error));
}

void SerialLink::OpenNetwork(const std::string_view url, PortError error) {
    const PortUrlParse parsed = ParsePortUrl(url);
    if (error.port != 0) {
        error.target = parsed.url ? ToString(*parsed.url) : std::string(url);
    }
    if (!parsed.url) {
        error.reason = PortError::Reason::NotAPortUrl;
        error.detail = parsed.problem;
        return Fail(std::move(error));
    }
    std::unique_ptr<NetworkLink> network = Connect(*parsed.url, error);
    if (!network) {
        return Fail(std::move(error));
    }
    m_network = network.get();
    m_openPort = std::move(error);
    m_line = std::move(network);
}

std::unique_ptr<NetworkLink> SerialLink::Connect(const PortUrl& url, PortError& error) {
    if (!m_connectWait) {
        return NetworkLink::Open(url, error, kNetworkAnswerTime, m_stop);
    }
    // The connect keeps to its own deadline; here the waiting party is called meanwhile, and
    // the result is taken over once the connect's thread has handed it on and ended.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::unique_ptr<NetworkLink> link;
        PortError error;
        std::exception_ptr failure;
    } shared;
    shared.error = error;
    // Declared after what it works on, so it is joined first however this is left.
    std::jthread connecting;
    try {
        connecting = std::jthread([&shared, &url, stop = m_stop] {
            std::unique_ptr<NetworkLink> link;
            PortError error = shared.error;
            std::exception_ptr failure;
            try {
                link = NetworkLink::Open(url, error, kNetworkAnswerTime, stop);
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard lock(shared.mutex);
            shared.link = std::move(link);
            shared.error = std::move(error);
            shared.failure = failure;
            shared.finished = true;
            shared.done.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the window waits.
        return NetworkLink::Open(url, error, kNetworkAnswerTime, m_stop);
    }
    for (;;) {
        {
            std::unique_lock lock(shared.mutex);
            if (shared.done.wait_for(lock, std::chrono::milliseconds(kConnectWaitMs),
                                     [&shared] { return shared.finished; })) {
                break;
            }
        }
        m_connectWait();
    }
    if (shared.failure) {
        std::rethrow_exception(shared.failure);
    }
    error = std::move(shared.error);
    return std::move(shared.link);
}

void SerialLink::ClosePort() {
    m_network = nullptr;
    m_line.reset();
}

std::optional<PortError> SerialLink::LineError() const {
    if (m_network != nullptr) {
        if (!m_network->LineFailure()) {
            return std::nullopt;
        }
        PortError error = m_openPort;
        error.reason = m_network->LineFailure()->reason;
        error.detail = m_network->LineFailure()->detail;
        return error;
    }
    if (!m_line) {
        return std::nullopt;
    }
    const std::optional<PortError> failed = m_line->LineError();
    if (!failed) {
        return std::nullopt;
    }
    PortError error = m_openPort;
    error.reason = failed->reason;
    error.detail = failed->detail;
    return error;
}

bool SerialLink::IsOpen() const {
    return m_line != nullptr;
}

void SerialLink::WriteByte(const std::uint8_t byte) {
    if (m_line) {
        m_line->WriteByte(byte);
    }
}

std::uint32_t SerialLink::InputCount() {
    return m_line ? m_line->InputCount() : 0;
}

std::size_t SerialLink::ReadInput(const std::span<std::uint8_t> buffer) {
    return m_line ? m_line->ReadInput(buffer) : 0;
}

void SerialLink::PurgeInput() {
    if (m_line) {
        m_line->PurgeInput();
    }
}

bool SerialLink::AwaitInput(const std::chrono::milliseconds timeout) {
    if (!m_line) {
        // Without a port the time just passes, as the wait promises.
        std::this_thread::sleep_for(timeout);
        return false;
    }
    return m_line->AwaitInput(timeout);
}

InputWatch SerialLink::WatchForInput() const {
    return m_line ? m_line->WatchForInput() : InputWatch{};
}

} // namespace ledsign::link