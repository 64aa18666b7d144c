#include "panel/panel_model.h"

#include <algorithm>

namespace ledsign::panel {

namespace {

using std::chrono::nanoseconds;
constexpr long long kNanosPerSecond = 1'000'000'000;
constexpr int kStillLuminance = 1;
constexpr std::string_view kStillText = "NO MESSAGES";

// The time a message needs to move `steps` columns: the first moment it stands there.
nanoseconds TimeForSteps(const long long steps, const int columnsPerSecond) {
    return nanoseconds((steps * kNanosPerSecond + columnsPerSecond - 1) / columnsPerSecond);
}

long long StepsAfter(const nanoseconds elapsed, const int columnsPerSecond) {
    return elapsed.count() * columnsPerSecond / kNanosPerSecond;
}

} // namespace

int ColumnsPerSecond(const int speed) {
    return 6 * (std::clamp(speed, kSlowestSpeed, kFastestSpeed) + 1);
}

int LitPercent(const int luminance) {
    return 40 + (std::clamp(luminance, 1, 9) - 1) * 15 / 2;
}

std::vector<DotColumn> TextColumns(const std::string_view text) {
    std::vector<DotColumn> columns;
    for (const char character : text) {
        if (!columns.empty()) {
            columns.push_back(0);
        }
        const Glyph glyph = GlyphFor(character).value_or(Glyph{});
        columns.insert(columns.end(), glyph.begin(), glyph.end());
    }
    return columns;
}

PanelModel::PanelModel() {
    const std::vector<DotColumn> text = TextColumns(kStillText);
    const auto left = (kPanelColumns - static_cast<int>(text.size())) / 2;
    std::copy(text.begin(), text.end(), m_still.columns.begin() + left);
    m_still.luminance = kStillLuminance;
}

void PanelModel::ShowDownload(
    const std::span<const signtext::MessageSlot, signtext::kDownloadSlotCount> messages,
    const Time when) {
    m_messages.clear();
    m_round = {};
    m_start = when;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const signtext::MessageSlot& slot = messages[i];
        if (slot.text.empty()) {
            continue;
        }
        Message message{.slot = static_cast<int>(i + 1),
                        .columns = TextColumns(slot.text),
                        .columnsPerSecond = ColumnsPerSecond(slot.speed),
                        .luminance = std::clamp(slot.luminance, 1, 9)};
        // Step 0 shows none of it; after panel width + its own width steps it is gone.
        const auto steps = static_cast<long long>(kPanelColumns + message.columns.size());
        message.duration = TimeForSteps(steps, message.columnsPerSecond);
        m_round += message.duration;
        m_messages.push_back(std::move(message));
    }
}

std::vector<PanelModel::Turn> PanelModel::Turns() const {
    std::vector<Turn> turns;
    for (const Message& message : m_messages) {
        turns.push_back({message.slot, message.duration});
    }
    return turns;
}

PanelModel::Place PanelModel::PlaceAt(const Time time) const {
    const nanoseconds sinceStart = std::max(nanoseconds::zero(), time - m_start);
    nanoseconds elapsed = sinceStart % m_round;
    Time started = m_start + (sinceStart - elapsed);
    for (const Message& message : m_messages) {
        if (elapsed < message.duration) {
            return {&message, elapsed, started};
        }
        elapsed -= message.duration;
        started += message.duration;
    }
    // Not reached: the durations add up to the round.
    return {&m_messages.back(), m_messages.back().duration, started};
}

PanelFrame PanelModel::FrameAt(const Time time) const {
    if (m_messages.empty()) {
        return m_still;
    }
    const Place place = PlaceAt(time);
    const Message& message = *place.message;
    PanelFrame frame;
    frame.luminance = message.luminance;
    // After s steps the message's first column stands at panel column (width - s).
    const long long first = kPanelColumns - StepsAfter(place.elapsed, message.columnsPerSecond);
    const auto length = static_cast<long long>(message.columns.size());
    for (int column = 0; column < kPanelColumns; ++column) {
        const long long index = column - first;
        if (index >= 0 && index < length) {
            frame.columns[column] = message.columns[static_cast<std::size_t>(index)];
        }
    }
    return frame;
}

std::optional<Time> PanelModel::NextStep(const Time time) const {
    if (m_messages.empty()) {
        return std::nullopt;
    }
    const Place place = PlaceAt(time);
    const Message& message = *place.message;
    const long long next = StepsAfter(place.elapsed, message.columnsPerSecond) + 1;
    // The step after the last one is the next message's first.
    return place.started + TimeForSteps(next, message.columnsPerSecond);
}

} // namespace ledsign::panel