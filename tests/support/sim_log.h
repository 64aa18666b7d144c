#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace ledsign::test_support {

// One line of the byte log the sign simulator writes with --log: "<seconds> rx|tx 0xHH".
struct SimLogEntry {
    double seconds = 0;    // monotonic clock of the simulator
    bool received = false; // rx: the simulator got the byte; tx: it sent it
    std::uint8_t byte = 0;
};

// Every whole line of the log at `path`, in order. A last line that the simulator has not
// finished writing yet is left out, so the log can be read while it grows.
std::vector<SimLogEntry> ReadSimLog(const std::filesystem::path& path);

// The bytes the simulator got, in order: what the line carried to the sign.
std::vector<std::uint8_t> ReceivedBytes(const std::vector<SimLogEntry>& log);

} // namespace ledsign::test_support