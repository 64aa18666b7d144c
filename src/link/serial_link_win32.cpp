// The serial link's own part on Windows: the system's COM port, opened without sharing and
// used in overlapped mode, so no write and no read ever waits for the line.

#include "link/serial_link.h"

#include <windows.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "link/port_naming.h"

namespace ledsign::link {

namespace {

constexpr DWORD kQueueBytes = 1024;
// Writes the driver has not finished yet. The sign echoes every byte before the next goes
// out, so only a line that takes nothing (a stuck adapter) gets near this; beyond it bytes
// are dropped, and the missing echo tells.
constexpr std::size_t kMaxWritesOnTheirWay = 4096;
// Reads are only issued for bytes already waiting, which the driver hands over at once; this
// bound only keeps a misbehaving driver from hanging the program.
constexpr DWORD kReadGraceMs = 1000;

// A manual-reset event for one overlapped operation.
class Event final {
public:
    Event() : m_handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() {
        if (m_handle != nullptr) {
            ::CloseHandle(m_handle);
        }
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// One overlapped operation: the OVERLAPPED record and the bytes it reads or writes must stay
// where they are until the driver has finished with them.
struct Transfer {
    explicit Transfer(std::size_t size) : bytes(size) {}

    Event done;
    OVERLAPPED overlapped{};
    std::vector<std::uint8_t> bytes;

    // Starts reading or writing `bytes`: true when it finished at once (`count` then tells
    // how many bytes moved), false when it is on its way or failed (`pending` tells which).
    bool Start(HANDLE port, bool write, DWORD& count, bool& pending) {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = done.get();
        pending = false;
        count = 0;
        const DWORD size = static_cast<DWORD>(bytes.size());
        const BOOL finished = write ? ::WriteFile(port, bytes.data(), size, nullptr, &overlapped)
                                    : ::ReadFile(port, bytes.data(), size, nullptr, &overlapped);
        if (finished) {
            return ::GetOverlappedResult(port, &overlapped, &count, FALSE) != 0;
        }
        pending = ::GetLastError() == ERROR_IO_PENDING;
        return false;
    }

    // Cancels the operation if it is still on its way and waits until the driver lets go of
    // it; gives the bytes it moved before that.
    DWORD Finish(HANDLE port) {
        DWORD count = 0;
        if (!HasOverlappedIoCompleted(&overlapped)) {
            ::CancelIoEx(port, &overlapped);
        }
        if (!::GetOverlappedResult(port, &overlapped, &count, TRUE)) {
            return 0;
        }
        return count;
    }
};

// The line settings of the sign: 9600 baud 8N1, a plain 8-bit path, both handshake outputs
// off and both handshake inputs ignored. Every other field keeps what the port reported.
void SetSignSettings(DCB& settings) {
    settings.BaudRate = CBR_9600;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = 1;
    settings.fParity = 1;
    settings.fOutxCtsFlow = 0;
    settings.fOutxDsrFlow = 0;
    settings.fDtrControl = DTR_CONTROL_DISABLE;
    settings.fDsrSensitivity = 0;
    settings.fTXContinueOnXoff = 0;
    // The frames carry 0x11 and 0x13 as ordinary data: a port that came up with XON/XOFF
    // would stop sending at the first echoed 0x13 and swallow those bytes from the sign.
    settings.fOutX = 0;
    settings.fInX = 0;
    settings.fErrorChar = 1;
    settings.fNull = 0;
    settings.fRtsControl = RTS_CONTROL_DISABLE;
    settings.fAbortOnError = 0;
    settings.XonChar = 0x11;
    settings.XoffChar = 0x13;
    settings.ErrorChar = 0x00;
    settings.EofChar = 0x00;
    settings.EvtChar = 0x00;
}

// "\\.\COM1" to "\\.\COM256", in any case: the names Windows gives serial ports in the device
// namespace, and nothing else.
bool IsComDeviceName(const std::filesystem::path& device) {
    const std::wstring_view name = device.native();
    constexpr std::wstring_view kPrefix = L"\\\\.\\";
    return name.starts_with(kPrefix) && ComPortNumber(name.substr(kPrefix.size())) != 0;
}

// An open COM port with the sign's settings, held until it is destroyed.
class ComPortLine final : public Link {
public:
    explicit ComPortLine(HANDLE opened) : m_handle(opened) {}
    ~ComPortLine() override {
        // Writes still on their way are cancelled: their records must outlive the driver's
        // use of them, and nothing waits for a line that takes nothing.
        for (const std::unique_ptr<Transfer>& write : m_writes) {
            write->Finish(m_handle);
        }
        ::CloseHandle(m_handle);
    }
    ComPortLine(const ComPortLine&) = delete;
    ComPortLine& operator=(const ComPortLine&) = delete;

    static std::unique_ptr<Link> Open(PortError& error);

    bool IsOpen() const override { return true; }
    // One opening for its whole life; the serial link counts the ports it opens.
    std::uint32_t Openings() const override { return 1; }
    void WriteByte(std::uint8_t byte) override;
    std::uint32_t InputCount() override;
    std::size_t ReadInput(std::span<std::uint8_t> buffer) override;
    void PurgeInput() override;
    bool AwaitInput(std::chrono::milliseconds timeout) override;
    std::optional<PortError> LineError() const override;

private:
    // The port refused a write or a question about its state (a USB adapter pulled out): the
    // device is gone or broken, and nothing more goes out. The first reason stays.
    void Fail(DWORD systemError) {
        if (!m_failure) {
            m_failure = SystemErrorText(systemError);
        }
    }

    // Forgets the writes the driver has finished.
    void ReapWrites() {
        while (!m_writes.empty() && HasOverlappedIoCompleted(&m_writes.front()->overlapped)) {
            m_writes.pop_front();
        }
    }

    // The bytes waiting in the driver's input queue; clears the port's error state. Nullopt
    // when the port cannot tell.
    std::optional<std::uint32_t> DriverInput() {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(m_handle, &errors, &status)) {
            Fail(::GetLastError());
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(status.cbInQue);
    }

    HANDLE m_handle;
    // In the order written; the driver sends them in that order.
    std::deque<std::unique_ptr<Transfer>> m_writes;
    // Input that AwaitInput had to read to learn that it came: it counts as waiting and is
    // handed out first.
    std::deque<std::uint8_t> m_ahead;
    // Why the port failed since it opened, in the system's words.
    std::optional<std::string> m_failure;
};

std::unique_ptr<Link> ComPortLine::Open(PortError& error) {
    using Reason = PortError::Reason;
    const auto fail = [&error](const Reason reason) {
        error.reason = reason;
        return nullptr;
    };

    // Only a COM device is opened at all: a file by that path would be opened for writing, a
    // pipe's server would see us connect, a volume (\\.\C:) would be opened raw.
    if (!IsComDeviceName(error.device)) {
        return fail(Reason::NotATerminal);
    }

    // Share mode 0: Windows refuses the port to everyone else while it is open here.
    const HANDLE handle =
        ::CreateFileW(error.device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetOpenRefusal(error, ::GetLastError());
        return nullptr;
    }
    auto line = std::make_unique<ComPortLine>(handle);
    // A console, a printer port or anything else that is no serial port refuses the settings
    // below, before a byte is written to it.
    if (::GetFileType(handle) != FILE_TYPE_CHAR) {
        return fail(Reason::NotATerminal);
    }
    // Queue sizes are a request the driver may round or ignore.
    static_cast<void>(::SetupComm(handle, kQueueBytes, kQueueBytes));
    DCB settings{};
    settings.DCBlength = sizeof settings;
    static_cast<void>(::GetCommState(handle, &settings));
    SetSignSettings(settings);
    settings.DCBlength = sizeof settings;
    // No timeouts: a read waits until its bytes are there. ReadInput only asks for bytes
    // already waiting and AwaitInput bounds its wait itself; whatever another program left
    // on the port would change both.
    COMMTIMEOUTS timeouts{};
    if (!::SetCommState(handle, &settings) || !::SetCommTimeouts(handle, &timeouts)) {
        return fail(Reason::SettingsRefused);
    }
    return line;
}

void ComPortLine::WriteByte(const std::uint8_t byte) {
    ReapWrites();
    if (m_writes.size() >= kMaxWritesOnTheirWay || m_failure) {
        return;
    }
    auto write = std::make_unique<Transfer>(1);
    write->bytes[0] = byte;
    DWORD count = 0;
    bool pending = false;
    // One try only: a write the port refuses loses the byte, and says the line is gone.
    if (!write->Start(m_handle, true, count, pending)) {
        if (pending) {
            m_writes.push_back(std::move(write));
        } else {
            Fail(::GetLastError());
        }
    }
}

std::optional<PortError> ComPortLine::LineError() const {
    if (!m_failure) {
        return std::nullopt;
    }
    PortError error;
    error.reason = PortError::Reason::DeviceFailed;
    error.detail = *m_failure;
    return error;
}

std::uint32_t ComPortLine::InputCount() {
    const std::uint32_t ahead = static_cast<std::uint32_t>(m_ahead.size());
    return ahead + DriverInput().value_or(0);
}

std::size_t ComPortLine::ReadInput(const std::span<std::uint8_t> buffer) {
    if (buffer.empty()) {
        return 0;
    }
    std::size_t got = std::min(buffer.size(), m_ahead.size());
    std::copy_n(m_ahead.begin(), got, buffer.begin());
    m_ahead.erase(m_ahead.begin(), m_ahead.begin() + static_cast<std::ptrdiff_t>(got));
    if (got == buffer.size()) {
        return got; // the byte a wait already read, the usual case
    }
    const std::uint32_t waiting = DriverInput().value_or(0);
    const std::size_t wanted = std::min<std::size_t>(buffer.size() - got, waiting);
    if (wanted == 0) {
        return got;
    }
    Transfer read(wanted);
    DWORD count = 0;
    bool pending = false;
    if (!read.Start(m_handle, false, count, pending)) {
        if (pending) {
            ::WaitForSingleObject(read.done.get(), kReadGraceMs);
        }
        count = pending ? read.Finish(m_handle) : 0;
    }
    count = std::min<DWORD>(count, static_cast<DWORD>(wanted));
    std::copy_n(read.bytes.begin(), count, buffer.begin() + static_cast<std::ptrdiff_t>(got));
    return got + count;
}

void ComPortLine::PurgeInput() {
    m_ahead.clear();
    static_cast<void>(::PurgeComm(m_handle, PURGE_RXCLEAR));
}

bool ComPortLine::AwaitInput(const std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + timeout;
    if (!m_ahead.empty()) {
        return true;
    }
    // A pending read of one byte is the wait: it ends when a byte comes, or at once when the
    // driver already holds one (the byte is then held for the reader), or is cancelled when the
    // time is up. WaitCommEvent would not need the byte, but not every driver behind a COM port
    // supports it.
    Transfer read(1);
    DWORD count = 0;
    bool pending = false;
    const bool started = read.Start(m_handle, false, count, pending) || pending;
    while (started && pending) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        if (::WaitForSingleObject(read.done.get(), static_cast<DWORD>(left.count())) ==
            WAIT_OBJECT_0) {
            break;
        }
    }
    if (pending) {
        count = read.Finish(m_handle);
    }
    if (count > 0) {
        m_ahead.push_back(read.bytes[0]);
        return true;
    }
    // A read that failed or came back empty: it would end at once again and again, so the
    // rest of the time is slept instead.
    std::this_thread::sleep_until(end);
    return InputCount() > 0;
}

} // namespace

std::unique_ptr<Link> OpenSerialDevice(PortError& error, const std::filesystem::path&) {
    return ComPortLine::Open(error);
}

} // namespace ledsign::link