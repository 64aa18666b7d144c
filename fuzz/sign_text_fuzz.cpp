// The sign text on any bytes: the clean-up, the encoder and the download frames. Clean-up is
// idempotent and keeps only sign characters within the limit, every code comes from the
// character table, and every frame built is well formed.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "signtext/editor_text.h"
#include "signtext/encoder.h"
#include "signtext/frames.h"
#include "signtext/sign_charset.h"

namespace {

// The code of a character found by walking the table itself, up to its terminator: a lookup
// that does not share the library's index.
std::optional<std::uint8_t> TableCode(char character) {
    for (const ledsign::signtext::SignCharPair& pair : ledsign::signtext::SignCharset) {
        if (pair.character == 0) {
            break;
        }
        if (pair.character == static_cast<std::uint8_t>(character)) {
            return pair.code;
        }
    }
    return std::nullopt;
}

bool IsSignText(std::string_view text) {
    for (const char character : text) {
        if (!TableCode(character)) {
            return false;
        }
    }
    return true;
}

void CheckCleanUp(std::string_view text, std::size_t caret, std::size_t maxLength) {
    const ledsign::signtext::CleanedText cleaned =
        ledsign::signtext::CleanEditorText(text, caret, maxLength);
    FUZZ_CHECK(cleaned.text.size() <= maxLength);
    FUZZ_CHECK(IsSignText(cleaned.text));
    FUZZ_CHECK(cleaned.changed == (cleaned.text != text));
    FUZZ_CHECK(cleaned.caret == std::min(caret, cleaned.text.size()));
    // Nothing is invented: the cleaned text is the upper-cased input with bytes left out.
    const std::string upper = ledsign::signtext::UpperCaseSignText(text);
    std::size_t from = 0;
    for (const char character : cleaned.text) {
        from = upper.find(character, from);
        FUZZ_CHECK(from != std::string::npos);
        ++from;
    }

    const ledsign::signtext::CleanedText again =
        ledsign::signtext::CleanEditorText(cleaned.text, cleaned.caret, maxLength);
    FUZZ_CHECK(!again.changed);
    FUZZ_CHECK(again.text == cleaned.text);
    FUZZ_CHECK(again.caret == cleaned.caret);

    const std::string pasted = ledsign::signtext::CleanPastedText(text, maxLength);
    FUZZ_CHECK(pasted == cleaned.text);

    for (const char character : text) {
        const char key = ledsign::signtext::FilterTypedKey(character);
        FUZZ_CHECK(key == 0 || TableCode(key));
        FUZZ_CHECK(key == 0 || key == ledsign::signtext::UpperCaseSignChar(character));
    }
}

void CheckEncoder(std::string_view text) {
    std::array<std::uint8_t, 256> codes{};
    const std::string_view part = text.substr(0, codes.size());
    const ledsign::signtext::EncodeResult result = ledsign::signtext::EncodeMessage(part, codes);
    FUZZ_CHECK(result.written <= part.size());
    for (std::size_t i = 0; i < result.written; ++i) {
        FUZZ_CHECK(TableCode(part[i]) == codes[i]);
    }
    if (result.ok) {
        FUZZ_CHECK(result.written == part.size());
    } else {
        FUZZ_CHECK(result.written < part.size());
        FUZZ_CHECK(result.offending == part[result.written]);
        FUZZ_CHECK(!TableCode(result.offending));
    }
}

void CheckFrames(FuzzedDataProvider& data) {
    std::array<ledsign::signtext::MessageSlot, ledsign::signtext::kDownloadSlotCount> slots;
    for (ledsign::signtext::MessageSlot& slot : slots) {
        slot.speed = data.ConsumeIntegralInRange(1, 9);
        slot.luminance = data.ConsumeIntegralInRange(1, 9);
        slot.text = data.ConsumeRandomLengthString(2 * ledsign::signtext::kMaxMessageLength);
        // Mostly text as the editor holds it, so that whole frames get built.
        if (data.ConsumeBool()) {
            slot.text = ledsign::signtext::CleanEditorText(slot.text, 0).text;
        }
    }
    ledsign::signtext::DownloadFrames frames;
    const ledsign::signtext::BuildResult result =
        ledsign::signtext::BuildDownloadFrames(slots, frames);

    // Every slot before the one that failed (all of them when none did) has its frame.
    const std::size_t built =
        result.ok() ? slots.size() : static_cast<std::size_t>(result.failedSlot - 1);
    FUZZ_CHECK(built <= slots.size());
    for (std::size_t i = 0; i < built; ++i) {
        const ledsign::signtext::MessageSlot& slot = slots[i];
        const auto bytes = frames[i].Bytes();
        FUZZ_CHECK(bytes.size() == slot.text.size() + 3);
        FUZZ_CHECK(bytes[0] == ledsign::signtext::kFirstFrameHeader + static_cast<int>(i));
        FUZZ_CHECK(bytes[1] == slot.luminance * 16 + slot.speed);
        FUZZ_CHECK(bytes[2] == static_cast<std::uint8_t>(slot.text.size()));
        for (std::size_t c = 0; c < slot.text.size(); ++c) {
            FUZZ_CHECK(TableCode(slot.text[c]) == bytes[3 + c]);
        }
    }
    if (!result.ok()) {
        const ledsign::signtext::MessageSlot& failed = slots[built];
        if (result.status == ledsign::signtext::BuildStatus::TooLong) {
            FUZZ_CHECK(failed.text.size() > ledsign::signtext::kMaxMessageLength);
        } else {
            FUZZ_CHECK(result.status == ledsign::signtext::BuildStatus::IllegalCharacter);
            FUZZ_CHECK(failed.text.size() <= ledsign::signtext::kMaxMessageLength);
            const auto first = std::find_if(failed.text.begin(), failed.text.end(),
                                            [](char c) { return !TableCode(c); });
            FUZZ_CHECK(first != failed.text.end() && *first == result.offending);
        }
        FUZZ_CHECK(!ledsign::signtext::BuildFailureMessage(result).empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole input is the text to clean and encode, so a plain text file is a useful seed
    // as it is; the settings and the four slots are drawn from the same bytes.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FuzzedDataProvider provider(data, size);
    const auto maxLength = provider.ConsumeIntegralInRange<std::size_t>(0, 300);
    const auto caret = provider.ConsumeIntegralInRange<std::size_t>(0, 400);
    CheckCleanUp(text, caret, maxLength);
    CheckEncoder(text);
    CheckFrames(provider);
    return 0;
}
