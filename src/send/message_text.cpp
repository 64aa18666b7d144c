/*
 * Turns the command line's texts into the four download slots, ready to send. Every slot gets its
 * speed and luminance whether or not a text was given for it. Each given text is cleaned of
 * characters the sign cannot show, which produces a warning, or a refusal under strict, and then
 * its length is checked. The texts' problems are collected as whole sentences in warnings and
 * refusals.
 */
#include "send/message_text.h"

namespace ledsign::send {

PreparedMessages
PrepareMessages(const std::span<const std::string> texts,
                const std::span<const int, signtext::kDownloadSlotCount> speeds,
                const std::span<const int, signtext::kDownloadSlotCount> luminances,
                const bool strict) {
    PreparedMessages prepared;
    for (std::size_t i = 0; i < prepared.slots.size(); ++i) {
        signtext::MessageSlot& slot = prepared.slots[i];
        slot.speed = speeds[i];
        slot.luminance = luminances[i];
        // Slots past the given texts keep their speed and luminance but no text: with two texts,
        // slots 3 and 4 are filled only this way.
        if (i >= texts.size()) {
            continue;
        }
        const std::string label = "text " + std::to_string(i + 1);
        signtext::CleanedMessage cleaned = signtext::CleanMessage(texts[i]);
        const std::string droppedNames = signtext::JoinDroppedNames(cleaned.dropped);
        // Under strict a lossy text is refused rather than warned about, never both. The length
        // check below still runs, so one text can add two refusals.
        if (cleaned.droppedCount > 0 && strict) {
            prepared.refusals.push_back(label + " holds characters the sign cannot show: " +
                                        droppedNames + " (refused with --strict)");
        } else if (cleaned.droppedCount > 0) {
            prepared.warnings.push_back(label + ": dropped " +
                                        std::to_string(cleaned.droppedCount) +
                                        (cleaned.droppedCount == 1 ? " character" : " characters") +
                                        " the sign cannot show: " + droppedNames);
        }
        // The length counts only what is left after cleaning, so dropped characters never count
        // against the limit.
        if (cleaned.text.size() > signtext::kMaxMessageLength) {
            prepared.refusals.push_back(
                label + " is " + std::to_string(cleaned.text.size()) + " characters long" +
                (cleaned.droppedCount > 0 ? " without what the sign cannot show" : "") +
                "; the sign takes at most " + std::to_string(signtext::kMaxMessageLength));
        }
        slot.text = std::move(cleaned.text);
    }
    return prepared;
}

} // namespace ledsign::send
