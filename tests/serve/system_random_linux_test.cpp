// The token's bytes come from the system's generator: this test program puts a getrandom of its
// own in the system's place (its definition comes before the C library's for the code linked
// into it) and finds exactly those bytes in the token.

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "serve/security.h"

namespace {

int g_calls = 0;

} // namespace

extern "C" ssize_t getrandom(void* buffer, const std::size_t length, unsigned int) {
    ++g_calls;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return static_cast<ssize_t>(length);
}

namespace ledsign::serve {
namespace {

TEST(SystemRandom, TheTokenIsMadeOfTheSystemGeneratorsBytes) {
    std::string expected;
    for (int i = 0; i < 32; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>((i * 7 + 1) & 0xFF));
        expected += digits;
    }
    const int before = g_calls;
    EXPECT_EQ(MakeToken(), expected);
    EXPECT_EQ(g_calls, before + 1);
}

} // namespace
} // namespace ledsign::serve
