#pragma once

// The one reader behind both forms of a schedule: the JSON of the API, and the TOML of the
// configuration file turned into the same tree with the line of each entry beside it.

#include <nlohmann/json.hpp>

#include <vector>

#include "schedule/schedule_json.h"

namespace ledsign::schedule {

ScheduleParse ParseScheduleDocument(const nlohmann::json& document,
                                    const std::vector<int>& entryLines, int documentLine);

} // namespace ledsign::schedule
