#pragma once

#include <string>

namespace ledsign::panel {

// The colours of the simulated panel: the simulator's window paints them, and the service's page
// draws its previews in them (GET /api/v1/charset hands them over).
struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kPanelColour{14, 12, 12}; // between the LEDs
inline constexpr Rgb kDarkLed{38, 12, 10};     // an LED that is off
inline constexpr Rgb kLitLed{255, 78, 28};     // an LED at full brightness

// `percent` of the way from `from` to `to`, each channel on its own.
Rgb Mix(Rgb from, Rgb to, int percent);

// A lit LED at luminance 1 to 9: its brightness (LitPercent) of the way from dark to full.
Rgb LitLedColour(int luminance);

// "#rrggbb".
std::string CssColour(Rgb colour);

} // namespace ledsign::panel
