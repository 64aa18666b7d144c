#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>

#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include "support/file_bytes.h"

namespace ledsign::history_test {

// A file far larger than any history could be, made as a hole that takes no room on disk. On
// Linux it is as large as a misplaced disk image. wine refuses to make a file larger than the
// free space of its disk, and the test machines may have less than 64 GiB free, so there it is
// just beyond what 32 bits can count.
#ifdef _WIN32
inline constexpr std::uintmax_t kHugeFileBytes = (std::uintmax_t{1} << 32) + 1;
#else
inline constexpr std::uintmax_t kHugeFileBytes = std::uintmax_t{64} << 30;
#endif

#ifndef _WIN32

// Makes every write beyond `bytes` bytes into any file fail, for this process and as long as
// the object lives. Unlike file permissions it holds for root too, which the tests may run as.
class FileSizeLimit final {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN); // fail the write, don't end the test
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        m_active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }

    bool active() const { return m_active; }

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = SIG_DFL;
    bool m_active = false;
};
#endif

using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

// Makes `link` a symbolic link to `target`; false where the system makes none (wine reports
// success and makes nothing; Windows itself needs developer mode for it).
inline bool MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
    ::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    return ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    std::filesystem::create_symlink(target, link);
    return true;
#endif
}

// Every name in `folder`, sorted, for checking that no temporary file was left behind.
inline std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace ledsign::history_test