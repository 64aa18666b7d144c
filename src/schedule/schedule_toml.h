#pragma once

// A schedule in the service's configuration file, under its sign, in the JSON's shape
// (schedule_json.h) written as TOML:
//
//   [signs.shop.schedule]
//   time_zone = "Europe/Berlin"
//   default = "CLOSED"
//
//   [[signs.shop.schedule.entries]]
//   name = "open"
//   preset = "OPEN"
//   days = ["mon", "tue", "wed", "thu", "fri", "sat"]
//   start = 09:00:00       # a TOML time (seconds 00), or the string "09:00"
//   end = 18:00:00
//
//   [[signs.shop.schedule.entries]]
//   name = "party"
//   preset = "PARTY"
//   once = 2025-03-14T20:00:00   # a TOML local date-time, or the string "2025-03-14T20:00"
//
// Each problem names its entry and the line the entry begins on.

#include <toml++/toml.h>

#include "schedule/schedule_json.h"

namespace ledsign::schedule {

// `schedule` is the node of [signs.NAME.schedule].
ScheduleParse ParseScheduleToml(const toml::node& schedule);

} // namespace ledsign::schedule
