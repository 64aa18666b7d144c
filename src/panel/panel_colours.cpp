#include "panel/panel_colours.h"

#include <cstdio>

#include "panel/panel_model.h"

namespace ledsign::panel {

Rgb Mix(const Rgb from, const Rgb to, const int percent) {
    const auto channel = [percent](const int a, const int b) {
        return a + (b - a) * percent / 100;
    };
    return {channel(from.red, to.red), channel(from.green, to.green), channel(from.blue, to.blue)};
}

Rgb LitLedColour(const int luminance) {
    return Mix(kDarkLed, kLitLed, LitPercent(luminance));
}

std::string CssColour(const Rgb colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(colour.red) & 0xFFu,
                  static_cast<unsigned>(colour.green) & 0xFFu,
                  static_cast<unsigned>(colour.blue) & 0xFFu);
    return text;
}

} // namespace ledsign::panel
