#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signtext/frames.h"

namespace ledsign::serve {

using Slots = std::array<signtext::MessageSlot, signtext::kDownloadSlotCount>;

// Where a job stands. The last six are outcomes: a job that has one never changes again.
enum class JobState {
    Queued,     // waiting for its sign (a download still running, a port being opened)
    Running,    // its bytes are going out; `frame` and `byte` say where
    Delivered,  // every byte of the four frames came back as its echo
    NoResponse, // the sign did not echo `frame` `byte` within the stall rule
    WrongEcho,  // `frame` `byte` came back as `received`
    PortError,  // the port could not be had: `reason`; nothing was sent
    Superseded, // a newer job for the same sign replaced it before it began: nothing was sent
    Stopped,    // the service was told to end while it ran: the bytes before `frame` `byte`
                // went out, that one did not
};

bool IsOutcome(JobState state);
// The state's name in the API: "queued", "no_response", ...
const char* StateName(JobState state);

// What one slot's clean-up dropped, for the job's report.
struct DroppedCharacters {
    int slot = 0; // 1 to 4
    std::size_t count = 0;
    std::vector<std::string> names; // each distinct character once, named for a person
};

// One download asked for: the four slots as they go out, and what became of it.
struct Job {
    std::uint64_t id = 0;
    std::string sign;
    Slots slots{};
    std::vector<DroppedCharacters> dropped;
    JobState state = JobState::Queued;
    // Running and the outcomes of the line: the frame (1 to 4, also the slot) and its byte
    // (from 1, the header) last sent; for Stopped the byte that did not go out.
    int frame = 0;
    int byte = 0;
    std::size_t bytesSent = 0;  // of the whole download
    std::size_t bytesTotal = 0; // of the whole download
    std::uint8_t sent = 0;      // NoResponse, WrongEcho, Stopped
    std::uint8_t received = 0;  // WrongEcho
    std::string detail;         // the outcome in words, as ledsign-send says it
    std::string reason;         // PortError: why; NoResponse: why the line went silent, if known
    // The history record of its download could not be saved: what happened (empty otherwise).
    std::string historyError;
    std::optional<std::uint64_t> supersededBy;
    std::int64_t createdMs = 0; // milliseconds since 1970
    std::int64_t endedMs = 0;   // once it has an outcome
};

} // namespace ledsign::serve
