#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "link/port_error.h"

namespace ledsign::link {

// What an event loop waits on for a line's input (POSIX): a descriptor that turns readable when
// input may have come, and whether the line also waits for room to pass on output it still
// holds. No descriptor (-1) where there is nothing to watch (no port, a connection the server
// has closed, Windows): there only time passes.
struct InputWatch {
    int descriptor = -1;
    bool toSend = false;

    friend bool operator==(const InputWatch&, const InputWatch&) = default;
};

// What the download and the idle byte need of the line to the sign. The serial link is the
// real one; tests hand the downloader a fake.
class Link {
public:
    virtual ~Link() = default;
    virtual bool IsOpen() const = 0;
    // Counts the openings of a port, the same port again included: whatever was sent before
    // the number last changed went to a port that has been closed since.
    virtual std::uint32_t Openings() const = 0;
    // Queues one byte and returns at once; the outcome is not reported.
    virtual void WriteByte(std::uint8_t byte) = 0;
    // Bytes waiting in the driver; 0 without a port or on any failure.
    virtual std::uint32_t InputCount() = 0;
    // Reads bytes that are already waiting, never blocks; returns how many landed in `buffer`.
    virtual std::size_t ReadInput(std::span<std::uint8_t> buffer) = 0;
    // Discards waiting input; output already queued is left alone.
    virtual void PurgeInput() = 0;
    // Returns as soon as input is waiting (true), or once `timeout` has passed without any
    // (false). It never returns early without input, so a caller can count timeouts as time;
    // without a port it just lets the time pass.
    virtual bool AwaitInput(std::chrono::milliseconds timeout) = 0;
    // For a loop that waits on many lines at once instead of in AwaitInput: what to watch
    // now. Once the descriptor has turned readable, InputCount tells whether input came.
    virtual InputWatch WatchForInput() const { return {}; }
    // Why an open port has gone quiet since it opened, where the line knows (a network
    // server that closed the connection, a serial device that failed or went away); empty
    // otherwise. Such a line gives nothing more: whoever waits on it may stop at once.
    virtual std::optional<PortError> LineError() const { return std::nullopt; }
};

// A line that passes everything on to another, for a wrapper that changes one call of it.
class ForwardingLink : public Link {
public:
    explicit ForwardingLink(Link& line) : m_line(line) {}

    bool IsOpen() const override { return m_line.IsOpen(); }
    std::uint32_t Openings() const override { return m_line.Openings(); }
    void WriteByte(std::uint8_t byte) override { m_line.WriteByte(byte); }
    std::uint32_t InputCount() override { return m_line.InputCount(); }
    std::size_t ReadInput(std::span<std::uint8_t> buffer) override {
        return m_line.ReadInput(buffer);
    }
    void PurgeInput() override { m_line.PurgeInput(); }
    bool AwaitInput(std::chrono::milliseconds timeout) override {
        return m_line.AwaitInput(timeout);
    }
    InputWatch WatchForInput() const override { return m_line.WatchForInput(); }
    std::optional<PortError> LineError() const override { return m_line.LineError(); }

private:
    Link& m_line;
};

// A line that is had by its port number and can be given up again: the serial link, or a
// test's fake. The editor's window holds one.
class PortLink : public Link {
public:
    // Closes any open port first, then opens port 1 to 4; on failure there is no port.
    virtual void OpenPort(int port) = 0;
    virtual void ClosePort() = 0;
    // Why the last OpenPort failed; empty after one that worked.
    virtual const std::optional<PortError>& LastPortError() const = 0;
    // Called again and again, every 50 ms, while OpenPort waits for a network port to connect
    // (up to its connect time), so a window can repaint and take events meanwhile; called
    // never for a port that opens at once. Lines that never wait ignore it.
    virtual void SetConnectWait(std::function<void()> wait) { static_cast<void>(wait); }
};

} // namespace ledsign::link