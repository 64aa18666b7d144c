#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>

namespace ledsign::test_support {

// Appends what the non-blocking `fd` has to `text`; false once the writer is gone.
inline bool ReadAvailable(const int fd, std::string& text) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // A terminal's other end reads EIO once the program and all its children are gone.
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

} // namespace ledsign::test_support