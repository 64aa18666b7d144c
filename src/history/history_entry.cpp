#include "history/history_entry.h"

#include <algorithm>

namespace ledsign::history {

namespace {

// A slider position as the one digit a line holds; the sliders never leave 1 to 9, and a value
// outside that range would otherwise take two characters and shift every field read back.
char SliderDigit(int position) {
    return static_cast<char>('0' + std::clamp(position, 1, 9));
}

// A digit position read back: the byte taken as signed, minus the code of 0, limited to the
// sliders' range, so letters give 9 and bytes from 0x80 up give 1.
int SliderValue(char digit) {
    return std::clamp(static_cast<signed char>(digit) - 0x30, 1, 9);
}

} // namespace

std::string MakeHistoryEntry(std::string_view text, int luminance, int speed) {
    std::string entry;
    entry.reserve(text.size() + 3);
    entry.append(text);
    entry.push_back('-');
    entry.push_back(SliderDigit(luminance));
    entry.push_back(SliderDigit(speed));
    return entry;
}

RecalledSlot RecallEntry(std::string_view item) {
    // A hand-edited line may be shorter than the three fields; each slider is set only from a
    // character that exists, and the editor is emptied.
    RecalledSlot recalled;
    const std::size_t length = item.size();
    if (length > 3) {
        recalled.text = item.substr(0, length - 3);
    }
    if (length >= 1) {
        recalled.speed = SliderValue(item[length - 1]);
    }
    if (length >= 2) {
        recalled.luminance = SliderValue(item[length - 2]);
    }
    return recalled;
}

} // namespace ledsign::history