#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ledsign::history {

// One history line: message text, "-", luminance digit, speed digit.
std::string MakeHistoryEntry(std::string_view text, int luminance, int speed);

// What choosing an entry puts back into its slot. A slider value is missing only for an item
// too short to hold its character (a hand-edited line of fewer than two characters).
struct RecalledSlot {
    std::string text;             // the first L - 3 characters, empty when L <= 3
    std::optional<int> speed;     // from the last character, limited to 1 to 9
    std::optional<int> luminance; // from the second-last character, limited to 1 to 9
};

// Reads an item by position: the last three characters are separator, luminance and speed,
// whatever they hold; the separator is never searched for.
RecalledSlot RecallEntry(std::string_view item);

} // namespace ledsign::history