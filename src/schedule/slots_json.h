#pragma once

// Slots in JSON, as a send's body holds them: [{"text": "...", "speed": 1, "luminance": 1},
// four times], the levels 1 unless given. Shared by the schedule and the presets file.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "schedule/slots.h"

namespace ledsign::schedule {

// The four slots as given (not yet cleaned); the problem when `list` is not four such slots.
std::optional<Slots> SlotsFromJson(const nlohmann::json& list, std::string& problem);

nlohmann::json SlotsToJson(const Slots& slots);

// A document as text: one line, anything that is not UTF-8 replaced.
std::string DumpJson(const nlohmann::json& document);

} // namespace ledsign::schedule
