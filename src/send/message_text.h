#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signtext/frames.h"
#include "signtext/message_cleanup.h"

namespace ledsign::send {

// The four slots of a download made from the command line's texts, speeds and luminances.
struct PreparedMessages {
    std::array<signtext::MessageSlot, signtext::kDownloadSlotCount> slots;
    std::vector<std::string> warnings; // one per text that lost characters
    std::vector<std::string> refusals; // any of them: nothing may be sent
};

// Texts beyond the given ones stay empty. A text longer than the sign takes is refused, and
// with `strict` so is a text that would lose characters.
PreparedMessages PrepareMessages(std::span<const std::string> texts,
                                 std::span<const int, signtext::kDownloadSlotCount> speeds,
                                 std::span<const int, signtext::kDownloadSlotCount> luminances,
                                 bool strict);

} // namespace ledsign::send