#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "panel/dot_font.h"
#include "signtext/frames.h"

namespace ledsign::panel {

using Time = std::chrono::steady_clock::time_point;

inline constexpr int kPanelRows = kGlyphHeight;
// Sixteen characters of five columns and a dark one between each two.
inline constexpr int kPanelColumns = 96;
inline constexpr int kSlowestSpeed = 1;
inline constexpr int kFastestSpeed = 9;

// How many columns a message moves per second at speed 1 to 9: 12, 18, 24 ... 60 (6 more for
// each step). Speeds outside 1 to 9 count as the nearer end.
int ColumnsPerSecond(int speed);

// How bright a lit LED is at luminance 1 to 9, in percent of the brightest: 40, 47, 55, 62,
// 70, 77, 85, 92, 100. Luminance 1 is dim but still plainly lit.
int LitPercent(int luminance);

// The dot columns of a text: each character's five columns, one dark column between two
// characters. A byte the sign cannot show takes the place of a space.
std::vector<DotColumn> TextColumns(std::string_view text);

// What the panel shows at one moment.
struct PanelFrame {
    std::array<DotColumn, kPanelColumns> columns{};
    int luminance = 1; // of the lit LEDs

    bool Lit(int column, int row) const { return (columns[column] >> row & 1u) != 0; }
    friend bool operator==(const PanelFrame&, const PanelFrame&) = default;
};

// Which LEDs of the panel are lit at a given time. Before the first download, and after a
// download whose four messages are all empty, it stands still saying NO MESSAGES; otherwise
// the non-empty messages of slots 1 to 4 take turns, each scrolling in from the right edge
// until its last column has left on the left, at its own speed and luminance, and the turns
// start over after the last one.
class PanelModel final {
public:
    PanelModel();

    // The messages of a complete download, arrived at `when`; the first one starts entering
    // then.
    void ShowDownload(std::span<const signtext::MessageSlot, signtext::kDownloadSlotCount> messages,
                      Time when);

    PanelFrame FrameAt(Time time) const;
    // The next moment after `time` at which the frame may change; nothing while it stands
    // still.
    std::optional<Time> NextStep(Time time) const;
    bool Scrolling() const { return !m_messages.empty(); }

    // One message's turn: its slot (1 to 4) and how long it takes from entering to gone.
    struct Turn {
        int slot = 0;
        std::chrono::nanoseconds duration{};
    };
    // The turns of one round, in the order the panel takes them; none while it stands still.
    std::vector<Turn> Turns() const;
    // All the turns once.
    std::chrono::nanoseconds Round() const { return m_round; }

private:
    struct Message {
        int slot = 0;
        std::vector<DotColumn> columns;
        int columnsPerSecond = 0;
        int luminance = 1;
        std::chrono::nanoseconds duration{}; // from entering to gone
    };
    // Where the turns stand at `time`: the message, and how long it has been on its way.
    struct Place {
        const Message* message;
        std::chrono::nanoseconds elapsed;
        Time started;
    };
    Place PlaceAt(Time time) const;

    PanelFrame m_still;
    std::vector<Message> m_messages;
    std::chrono::nanoseconds m_round{}; // all the turns once
    Time m_start{};
};

} // namespace ledsign::panel