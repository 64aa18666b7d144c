#include "schedule/notices.h"

#include <algorithm>

namespace ledsign::schedule {

NoticeBoard::NoticeBoard(std::vector<Notice> notices, const std::uint64_t nextId)
    : m_notices(std::move(notices)), m_nextId(nextId) {
    for (const Notice& notice : m_notices) {
        m_nextId = std::max(m_nextId, notice.id + 1);
    }
}

std::uint64_t NoticeBoard::Post(NoticeRequest request, const Instant now) {
    Notice notice;
    notice.id = m_nextId++;
    notice.request = std::move(request);
    notice.posted = now;
    m_notices.push_back(std::move(notice));
    return m_notices.back().id;
}

bool NoticeBoard::Remove(const std::uint64_t id) {
    return std::erase_if(m_notices, [id](const Notice& notice) { return notice.id == id; }) > 0;
}

std::size_t NoticeBoard::Top() const {
    std::size_t top = m_notices.size();
    for (std::size_t i = 0; i < m_notices.size(); ++i) {
        if (top == m_notices.size()) {
            top = i;
            continue;
        }
        const Notice& a = m_notices[i];
        const Notice& b = m_notices[top];
        if (a.request.priority != b.request.priority ? a.request.priority > b.request.priority
                                                     : a.id > b.id) {
            top = i;
        }
    }
    return top;
}

const Notice* NoticeBoard::Showing() const {
    const std::size_t top = Top();
    return top < m_notices.size() && m_notices[top].shownFrom ? &m_notices[top] : nullptr;
}

std::vector<NoticeEvent> NoticeBoard::Advance(const Instant now) {
    std::vector<NoticeEvent> events;
    // From `at` on, step by step: the one on top shows (its time starts), then whatever comes
    // first, its end or a waiting notice's "until", happens, until nothing is due by `now`.
    Instant at = now;
    for (const Notice& notice : m_notices) {
        if (notice.shownFrom) {
            at = std::min(at, *notice.ends);
        }
    }
    for (;;) {
        const std::size_t top = Top();
        if (top < m_notices.size() && !m_notices[top].shownFrom) {
            Notice& notice = m_notices[top];
            // A notice whose "until" passed while it waited never shows.
            const Instant from = std::max(at, notice.posted);
            if (notice.request.until && *notice.request.until <= from) {
                events.push_back({NoticeEvent::Kind::Expired, notice.id, *notice.request.until});
                m_notices.erase(m_notices.begin() + static_cast<std::ptrdiff_t>(top));
                continue;
            }
            notice.shownFrom = from;
            notice.ends = notice.request.until
                              ? *notice.request.until
                              : from + notice.request.duration.value_or(std::chrono::seconds(0));
            events.push_back({NoticeEvent::Kind::Shown, notice.id, from});
        }
        // The first end, of the shown or of a waiting notice's time, at or before `now`.
        std::optional<std::size_t> first;
        Instant firstAt{};
        for (std::size_t i = 0; i < m_notices.size(); ++i) {
            const Notice& notice = m_notices[i];
            const std::optional<Instant> end =
                notice.shownFrom ? notice.ends : notice.request.until;
            if (end && *end <= now && (!first || *end < firstAt)) {
                first = i;
                firstAt = *end;
            }
        }
        if (!first) {
            break;
        }
        const Notice& notice = m_notices[*first];
        events.push_back({notice.shownFrom ? NoticeEvent::Kind::Ended : NoticeEvent::Kind::Expired,
                          notice.id, firstAt});
        m_notices.erase(m_notices.begin() + static_cast<std::ptrdiff_t>(*first));
        at = firstAt;
    }
    std::ranges::stable_sort(events, {}, &NoticeEvent::at);
    return events;
}

std::optional<Instant> NoticeBoard::NextChange() const {
    std::optional<Instant> next;
    for (const Notice& notice : m_notices) {
        const std::optional<Instant> end = notice.shownFrom ? notice.ends : notice.request.until;
        if (end && (!next || *end < *next)) {
            next = end;
        }
    }
    return next;
}

} // namespace ledsign::schedule
