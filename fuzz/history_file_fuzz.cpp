// The history file reader and writer on any bytes: what is read comes back unchanged after
// writing and reading again, and every entry can be recalled.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "history/history_entry.h"
#include "history/history_file.h"

namespace {

// The value a digit position recalls: its byte as a signed number minus '0', within 1 to 9.
int ExpectedSlider(char digit) {
    const int value = static_cast<signed char>(digit) - '0';
    return value < 1 ? 1 : (value > 9 ? 9 : value);
}

void CheckRecall(const std::string& entry) {
    const ledsign::history::RecalledSlot recalled = ledsign::history::RecallEntry(entry);
    const std::size_t length = entry.size();
    FUZZ_CHECK(recalled.text == (length > 3 ? entry.substr(0, length - 3) : std::string()));
    FUZZ_CHECK(recalled.speed.has_value() == (length >= 1));
    FUZZ_CHECK(recalled.luminance.has_value() == (length >= 2));
    if (recalled.speed) {
        FUZZ_CHECK(*recalled.speed == ExpectedSlider(entry[length - 1]));
    }
    if (recalled.luminance) {
        FUZZ_CHECK(*recalled.luminance == ExpectedSlider(entry[length - 2]));
    }
    // An entry in the form the editor writes is made again from what it recalls.
    if (length >= 3 && entry[length - 3] == '-' && entry[length - 2] >= '1' &&
        entry[length - 2] <= '9' && entry[length - 1] >= '1' && entry[length - 1] <= '9') {
        FUZZ_CHECK(ledsign::history::MakeHistoryEntry(recalled.text, *recalled.luminance,
                                                      *recalled.speed) == entry);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> entries = ledsign::history::ParseHistoryFile(bytes);

    // Only the text before the first NUL is read, and it is exactly the entries, in order,
    // each followed by one line end (CR LF, CR or LF), the last one by a line end or nothing.
    const std::string_view text = bytes.substr(0, bytes.find('\0'));
    std::size_t position = 0;
    std::size_t total = 0;
    for (const std::string& entry : entries) {
        FUZZ_CHECK(entry.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        FUZZ_CHECK(text.substr(position, entry.size()) == entry);
        position += entry.size();
        total += entry.size();
        if (position < text.size()) {
            const char end = text[position++];
            FUZZ_CHECK(end == '\r' || end == '\n');
            if (end == '\r' && position < text.size() && text[position] == '\n') {
                ++position;
            }
        }
    }
    FUZZ_CHECK(position == text.size());

    // Written and read again: the same entries, and the written form is stable.
    const std::string written = ledsign::history::FormatHistoryFile(entries);
    FUZZ_CHECK(written.size() == total + 2 * entries.size());
    FUZZ_CHECK(ledsign::history::ParseHistoryFile(written) == entries);
    FUZZ_CHECK(ledsign::history::FormatHistoryFile(ledsign::history::ParseHistoryFile(written)) ==
               written);

    for (const std::string& entry : entries) {
        CheckRecall(entry);
    }
    return 0;
}
