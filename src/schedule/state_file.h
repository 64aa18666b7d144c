#pragma once

// What an autopilot must remember across a restart: the one-offs that ran or were missed (so
// none runs twice), the notices and what showed before them. Kept per sign as
// "schedule-state.json" beside its history, written durably as the presets are:
//
//   {"one_offs": [{"entry": "party", "at": 1741978800, "ran": true}],
//    "notices": [{"id": 3, "slots": [...], "priority": 0, "duration": 900, "posted": ...,
//                 "shown_from": ..., "ends": ...}],      ("until" in place of "duration")
//    "next_notice_id": 4,
//    "before": {"slots": [...], "since": 1741978800}}
//
// Moments are seconds since 1970 in UTC. A damaged file is reported and replaced at the next
// save: it holds no one's work, and at worst a one-off of the last minute runs twice.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "schedule/autopilot.h"

namespace ledsign::schedule {

struct AutopilotState {
    OneOffLedger ledger;
    NoticeBoard notices;
    std::optional<ShownBefore> before;
};

AutopilotState StateOf(const Autopilot& pilot);

struct StateParse {
    AutopilotState state;
    std::optional<std::string> problem;
};
StateParse ParseStateFile(std::string_view bytes);
std::string FormatStateFile(const AutopilotState& state);

std::filesystem::path StateFileIn(const std::filesystem::path& signFolder);

// A missing file is an empty state; a damaged or unreadable one gives its problem.
StateParse ReadStateFile(const std::filesystem::path& file);
bool WriteStateFile(const std::filesystem::path& file, const AutopilotState& state);

} // namespace ledsign::schedule
