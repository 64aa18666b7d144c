#include "signtext/sign_charset.h"

#include <cstddef>

namespace ledsign::signtext {

// The last pair is the terminator: its character byte 0 ends every lookup.
constexpr std::array<SignCharPair, kSignCharCount + 1> SignCharset{{
    {0x00, 'A'},  {0x01, 'B'}, {0x02, 'C'}, {0x03, 'D'}, {0x04, 'E'},  {0x05, 'F'}, {0x06, 'G'},
    {0x07, 'H'},  {0x08, 'I'}, {0x09, 'J'}, {0x0A, 'K'}, {0x0B, 'L'},  {0x0C, 'M'}, {0x0D, 'N'},
    {0x0E, 'O'},  {0x0F, 'P'}, {0x10, 'Q'}, {0x11, 'R'}, {0x12, 'S'},  {0x13, 'T'}, {0x14, 'U'},
    {0x15, 'V'},  {0x16, 'W'}, {0x17, 'X'}, {0x18, 'Y'}, {0x19, 'Z'},  {0x1A, '~'}, {0x1B, ' '},
    {0x1C, '\''}, {0x1D, '"'}, {0x1E, '#'}, {0x1F, '$'}, {0x20, '%'},  {0x21, '&'}, {0x22, '!'},
    {0x23, '('},  {0x24, ')'}, {0x25, '<'}, {0x26, '>'}, {0x27, '*'},  {0x28, ','}, {0x29, '.'},
    {0x2A, ';'},  {0x2B, ':'}, {0x2C, '+'}, {0x2D, '-'}, {0x2E, '='},  {0x2F, '/'}, {0x30, '?'},
    {0x31, '@'},  {0x32, '0'}, {0x33, '1'}, {0x34, '2'}, {0x35, '3'},  {0x36, '4'}, {0x37, '5'},
    {0x38, '6'},  {0x39, '7'}, {0x3A, '8'}, {0x3B, '9'}, {0xFF, 0x00},
}};

namespace {

constexpr std::uint8_t kNoCode = 0xFF;

// The table scanned once at compile time into an index by character byte. The scan stops at
// the terminator exactly as a linear lookup would, so 0x00 never gets a code.
constexpr std::array<std::uint8_t, 256> BuildCodeIndex() {
    std::array<std::uint8_t, 256> index{};
    index.fill(kNoCode);
    for (const SignCharPair& pair : SignCharset) {
        if (pair.character == 0) {
            break;
        }
        if (index[pair.character] == kNoCode) { // the first pair of a character wins
            index[pair.character] = pair.code;
        }
    }
    return index;
}

constexpr std::array<std::uint8_t, 256> kCodeIndex = BuildCodeIndex();

constexpr bool TableIsWellFormed() {
    for (std::size_t i = 0; i < kSignCharCount; ++i) {
        if (SignCharset[i].code != i || SignCharset[i].character == 0 ||
            kCodeIndex[SignCharset[i].character] != i) { // a repeated character fails here
            return false;
        }
    }
    return SignCharset[kSignCharCount].code == 0xFF && SignCharset[kSignCharCount].character == 0;
}

static_assert(TableIsWellFormed(), "codes must equal positions, characters must be unique");

} // namespace

std::optional<std::uint8_t> LookupSignCode(char character) {
    const std::uint8_t code = kCodeIndex[static_cast<unsigned char>(character)];
    if (code == kNoCode) {
        return std::nullopt;
    }
    return code;
}

bool IsSignChar(std::string_view text) {
    return !text.empty() && LookupSignCode(text.front()).has_value();
}

char UpperCaseSignChar(char character) {
    if (character >= 'a' && character <= 'z') {
        return static_cast<char>(character - ('a' - 'A'));
    }
    return character;
}

std::string UpperCaseSignText(std::string_view text) {
    std::string result(text);
    for (char& character : result) {
        character = UpperCaseSignChar(character);
    }
    return result;
}

} // namespace ledsign::signtext