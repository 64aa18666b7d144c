#pragma once

#include <array>

namespace ledsign::test_support {

// A key on a slider that stands at 5, by its X key name, and where the slider goes: as the
// Windows trackbar takes its keys, on both of the editor's windows.
struct SliderKey {
    const char* key;
    int position;
};

inline constexpr int kSliderKeysFrom = 5;
inline constexpr std::array<SliderKey, 8> kSliderKeys = {{
    {"Up", 4},
    {"Down", 6},
    {"Prior", 4}, // Page Up
    {"Next", 6},  // Page Down
    {"Left", 4},
    {"Right", 6},
    {"Home", 1},
    {"End", 9},
}};

} // namespace ledsign::test_support
