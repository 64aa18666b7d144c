#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace ledsign::tools {

// The --log file: every byte received and sent, one line each,
// "<monotonic seconds, 6 decimals> rx|tx 0xHH". Written through at once, so a reader sees each
// byte as soon as it has gone. Writes nothing until opened.
class ByteLog final {
public:
    ByteLog() = default;
    ~ByteLog();
    ByteLog(const ByteLog&) = delete;
    ByteLog& operator=(const ByteLog&) = delete;

    // False when the file cannot be written (errno says why).
    bool Open(const std::filesystem::path& path);
    void Write(std::chrono::steady_clock::time_point when, const char* direction,
               std::uint8_t byte);

private:
    std::FILE* m_file = nullptr;
};

} // namespace ledsign::tools
