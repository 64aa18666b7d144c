#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "serve/job.h"
#include "serve/sign_board.h"

namespace ledsign::serve {

// The API's documents. Every string in them is valid UTF-8 (a byte that is not is replaced),
// so any text from outside, a hand-edited history file included, can be sent.
nlohmann::json SlotsJson(const Slots& slots);
nlohmann::json JobJson(const Job& job);
nlohmann::json SignJson(const SignSnapshot& sign);
nlohmann::json HistoryEntryJson(const std::string& entry);

// One line of JSON, bytes that are not UTF-8 replaced.
std::string Dump(const nlohmann::json& document);

// Where the API serves a job.
std::string JobPath(std::uint64_t id);

} // namespace ledsign::serve
