#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ledsign::signtext {

// A text from outside the editor (a command line, a request), cleaned as the editor cleans
// pasted text, and what the cleaning dropped. The text arrives as UTF-8: a character beyond
// ASCII is one character, outside the sign's set, so it is dropped whole; a byte that is not
// UTF-8 is dropped alone.
struct CleanedMessage {
    std::string text;                 // upper-cased, only the sign's characters, never cut
    std::size_t droppedCount = 0;     // every dropped character, repeats included
    std::vector<std::string> dropped; // each distinct one once, in order, named for a person:
                                      // '[', 'é' (U+00E9), newline, byte 0xFF
};

CleanedMessage CleanMessage(std::string_view message);

// The names of `CleanedMessage::dropped` in one line: "'[', ']', newline".
std::string JoinDroppedNames(const std::vector<std::string>& names);

} // namespace ledsign::signtext
