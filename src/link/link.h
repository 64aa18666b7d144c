#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace signlink {

// What the download and the idle byte need of the line to the sign. The serial link is the
// real one; tests hand the downloader a fake.
class Link {
public:
    virtual ~Link() = default;
    virtual bool IsOpen() const = 0;
    // Queues one byte and returns at once; the outcome is not reported.
    virtual void WriteByte(std::uint8_t byte) = 0;
    // Bytes waiting in the driver; 0 without a port or on any failure.
    virtual std::uint32_t InputCount() = 0;
    // Reads bytes that are already waiting, never blocks; returns how many landed in `buffer`.
    virtual std::size_t ReadInput(std::span<std::uint8_t> buffer) = 0;
    // Discards waiting input; output already queued is left alone.
    virtual void PurgeInput() = 0;
};

} // namespace signlink
