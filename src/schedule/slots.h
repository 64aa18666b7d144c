#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signtext/frames.h"

namespace ledsign::schedule {

// The four slots a download sends, as presets, schedule entries and notices hold them.
using Slots = std::array<signtext::MessageSlot, signtext::kDownloadSlotCount>;

bool SameSlots(const Slots& a, const Slots& b);

// The characters one slot's cleaning dropped, named for a person.
struct DroppedInSlot {
    int slot = 0; // 1 to 4
    std::size_t count = 0;
    std::vector<std::string> names;
};

struct CleanedSlots {
    Slots slots{};
    std::vector<DroppedInSlot> dropped;
    std::optional<std::string> problem; // set: a level out of range or a text too long
};

// Each text cleaned as the service cleans a send from a client (upper case, only the sign's
// characters), each level checked to be 1 to 9 and each text to fit the sign.
CleanedSlots CleanSlots(const Slots& given);

// True when the texts are already what cleaning makes of them and everything fits.
bool AreCleanSlots(const Slots& slots);

} // namespace ledsign::schedule
