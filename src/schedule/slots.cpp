#include "schedule/slots.h"

#include "signtext/editor_text.h"
#include "signtext/message_cleanup.h"

namespace ledsign::schedule {

bool SameSlots(const Slots& a, const Slots& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].text != b[i].text || a[i].speed != b[i].speed ||
            a[i].luminance != b[i].luminance) {
            return false;
        }
    }
    return true;
}

CleanedSlots CleanSlots(const Slots& given) {
    CleanedSlots result;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const std::string label = "slot " + std::to_string(i + 1);
        const signtext::MessageSlot& slot = given[i];
        for (const auto& [name, level] :
             {std::pair{"speed", slot.speed}, std::pair{"luminance", slot.luminance}}) {
            if (level < signtext::kMinLevel || level > signtext::kMaxLevel) {
                result.problem = label + ": " + name + " must be a whole number from 1 to 9";
                return result;
            }
        }
        signtext::CleanedMessage cleaned = signtext::CleanMessage(slot.text);
        if (cleaned.droppedCount > 0) {
            result.dropped.push_back(
                {static_cast<int>(i + 1), cleaned.droppedCount, cleaned.dropped});
        }
        if (cleaned.text.size() > signtext::kMaxMessageLength) {
            result.problem =
                label + " is " + std::to_string(cleaned.text.size()) + " characters long" +
                (cleaned.droppedCount > 0 ? " without what the sign cannot show" : "") +
                "; the sign takes at most " + std::to_string(signtext::kMaxMessageLength);
            return result;
        }
        result.slots[i] = {std::move(cleaned.text), slot.speed, slot.luminance};
    }
    return result;
}

bool AreCleanSlots(const Slots& slots) {
    const CleanedSlots cleaned = CleanSlots(slots);
    return !cleaned.problem && cleaned.dropped.empty() && SameSlots(cleaned.slots, slots);
}

} // namespace ledsign::schedule
