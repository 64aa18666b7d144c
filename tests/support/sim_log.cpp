/*
 * Turns the sign simulator's byte log into entries and picks out the bytes it received. ReadSimLog
 * reads the log line by line and skips any line whose fields do not parse, or whose byte is not
 * "0x" followed by hex digits only. ReceivedBytes then keeps the rx entries in their log order.
 */
#include "support/sim_log.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace ledsign::test_support {

std::vector<SimLogEntry> ReadSimLog(const std::filesystem::path& path) {
    std::vector<SimLogEntry> entries;
    std::ifstream file(path);
    std::string line;
    // getline hits the end of the file only on a line without its newline: one still being
    // written.
    while (std::getline(file, line) && !file.eof()) {
        std::istringstream fields(line);
        SimLogEntry entry;
        std::string direction;
        std::string hex;
        if (!(fields >> entry.seconds >> direction >> hex) || !hex.starts_with("0x")) {
            continue;
        }
        const char* const last = hex.data() + hex.size();
        // Parsing starts after "0x" in base 16 into a uint8_t. A value above 0xFF gives an
        // out-of-range error, and "0x1G" stops before the end, so both lines are dropped.
        const auto [end, error] = std::from_chars(hex.data() + 2, last, entry.byte, 16);
        if (error == std::errc{} && end == last) {
            // Any direction other than "rx" counts as sent.
            entry.received = direction == "rx";
            entries.push_back(entry);
        }
    }
    return entries;
}

std::vector<std::uint8_t> ReceivedBytes(const std::vector<SimLogEntry>& log) {
    std::vector<std::uint8_t> bytes;
    for (const SimLogEntry& entry : log) {
        if (entry.received) {
            bytes.push_back(entry.byte);
        }
    }
    return bytes;
}

} // namespace ledsign::test_support
