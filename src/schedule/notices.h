#pragma once

// Notices that revert: a message shown for a while, then what showed before (or what the
// schedule says by then). A notice of higher priority pre-empts a lower one, which shows
// again for what is left of its time once the higher one is over; a notice posted while a
// higher one shows waits, and its duration counts from when it shows. Of equal priority the
// newer shows first.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schedule/slots.h"
#include "schedule/time_zone.h"

namespace ledsign::schedule {

struct NoticeRequest {
    Slots slots{};
    int priority = 0;
    // One of the two: for how long once it shows, or until when (a waiting notice whose time
    // passes before it shows is dropped, and reported).
    std::optional<std::chrono::seconds> duration;
    std::optional<Instant> until;
};

struct Notice {
    std::uint64_t id = 0;
    NoticeRequest request;
    Instant posted{};
    std::optional<Instant> shownFrom; // set once it has shown
    std::optional<Instant> ends;      // set with shownFrom
};

// What happened to the notices between two moments, in order.
struct NoticeEvent {
    enum class Kind { Shown, Ended, Expired };
    Kind kind = Kind::Shown;
    std::uint64_t id = 0;
    Instant at{};
};

class NoticeBoard final {
public:
    NoticeBoard() = default;
    explicit NoticeBoard(std::vector<Notice> notices, std::uint64_t nextId);

    // Takes a notice posted at `now`; its id. Call Advance(now) after it.
    std::uint64_t Post(NoticeRequest request, Instant now);
    // Ends a notice early (a person took it back); false when there is none by that id.
    bool Remove(std::uint64_t id);

    // Brings the board to `now`: notices whose time is over end, the next one shows from
    // the moment the one before ended. What happened, in order.
    std::vector<NoticeEvent> Advance(Instant now);

    // The notice showing (after Advance), if any.
    const Notice* Showing() const;
    // The next moment the board changes by itself: a showing notice's end, a waiting one's
    // "until".
    std::optional<Instant> NextChange() const;

    const std::vector<Notice>& Notices() const { return m_notices; }
    std::uint64_t NextId() const { return m_nextId; }

private:
    std::size_t Top() const; // the index of the one that shows; size() when none

    std::vector<Notice> m_notices;
    std::uint64_t m_nextId = 1;
};

} // namespace ledsign::schedule
