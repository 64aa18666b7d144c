#pragma once

#include <cstdint>
#include <span>

namespace ledsign::serve {

// Fills `bytes` from the system's generator of secrets (getrandom on Linux, BCryptGenRandom on
// Windows), never from a processor's instruction alone or a seeded generator. Throws
// std::system_error when the system gives none. One source file per platform.
void FillWithSystemRandom(std::span<std::uint8_t> bytes);

} // namespace ledsign::serve
