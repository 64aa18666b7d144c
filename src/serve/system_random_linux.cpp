#include "serve/system_random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace ledsign::serve {

void FillWithSystemRandom(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // Blocks only until the system's pool is first ready, early in a boot.
        const ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::system_category(), "getrandom");
        }
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
}

} // namespace ledsign::serve
