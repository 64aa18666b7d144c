#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "serve/sign_board.h"

namespace ledsign::serve {

// The file beside the service's other data that counts its starts.
inline constexpr char kStartCounterFileName[] = "serve-starts";

// Every id the service hands out (a job's, an event's, the revision in an ETag) is the number
// of the start that made it times kIdsPerStart (sign_board.h), plus a count from 1. A start's
// number comes from a counter kept in the data folder, never from the clock, so an old job's
// address or an event id a client kept from an earlier start (a restart, a reload by SIGHUP)
// never names something of this one, however the clock was set meanwhile. A start that hands
// out kIdsPerStart ids of one kind takes a new number for that kind.
//
// Ids stay below 2^53, so a page's JavaScript reads them exactly.
inline constexpr std::uint64_t kLastStartNumber = 9'000'000 - 1;

// The number of this start: the count in `folder`, one more than the last start's (1 for the
// first), written back to the file durably before it is given. None, with `problem` set, when
// it cannot be read or kept, or the count has run out.
std::optional<std::uint64_t> TakeStartNumber(const std::filesystem::path& folder,
                                             std::string& problem);

} // namespace ledsign::serve
