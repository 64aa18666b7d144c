#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signtext/frames.h"

namespace ledsign::send {

// A text from the command line, cleaned as the editor cleans pasted text, and what the
// cleaning dropped. The text arrives as UTF-8: a character beyond ASCII is one character,
// outside the sign's set, so it is dropped whole; a byte that is not UTF-8 is dropped alone.
struct CleanedArgument {
    std::string text;                 // upper-cased, only the sign's characters, never cut
    std::size_t droppedCount = 0;     // every dropped character, repeats included
    std::vector<std::string> dropped; // each distinct one once, in order, named for a person:
                                      // '[', 'é' (U+00E9), newline, byte 0xFF
};

CleanedArgument CleanArgument(std::string_view argument);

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