/*
 * Records the bytes the simulator exchanges as timestamped text lines; Open must succeed before
 * Write logs anything, and the destructor closes the file.
 */
#include "byte_log.h"

namespace ledsign::tools {

ByteLog::~ByteLog() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

bool ByteLog::Open(const std::filesystem::path& path) {
    m_file = std::fopen(path.c_str(), "w");
    return m_file != nullptr;
}

void ByteLog::Write(const std::chrono::steady_clock::time_point when, const char* const direction,
                    const std::uint8_t byte) {
    if (m_file == nullptr) {
        return;
    }
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    // Splits the microsecond count into whole seconds and a six-digit remainder: 3500042 µs, "rx"
    // and byte 0x0B give "3.500042 rx 0x0B".
    std::fprintf(m_file, "%lld.%06lld %s 0x%02X\n", static_cast<long long>(micros / 1'000'000),
                 static_cast<long long>(micros % 1'000'000), direction,
                 static_cast<unsigned>(byte));
    std::fflush(m_file);
}

} // namespace ledsign::tools
