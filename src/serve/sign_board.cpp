#include "serve/sign_board.h"

#include <algorithm>
#include <chrono>

#include "history/history_entry.h"
#include "serve/api_json.h"

namespace ledsign::serve {

namespace {

// Progress goes to the event stream at most this often for each sign (the job itself always
// knows its latest byte): at the fast pace a byte takes about a millisecond.
constexpr std::int64_t kProgressEventIntervalMs = 100;

constexpr std::size_t kLongestSignName = 64;

} // namespace

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool IsOutcome(const JobState state) {
    return state != JobState::Queued && state != JobState::Running;
}

const char* StateName(const JobState state) {
    switch (state) {
    case JobState::Queued:
        return "queued";
    case JobState::Running:
        return "running";
    case JobState::Delivered:
        return "delivered";
    case JobState::NoResponse:
        return "no_response";
    case JobState::WrongEcho:
        return "wrong_echo";
    case JobState::PortError:
        return "port_error";
    case JobState::Superseded:
        return "superseded";
    case JobState::Stopped:
        return "stopped";
    }
    return "unknown";
}

const char* PortStateName(const PortState state) {
    switch (state) {
    case PortState::Opening:
        return "opening";
    case PortState::Open:
        return "open";
    case PortState::PortError:
        return "port_error";
    case PortState::Closed:
        return "closed";
    }
    return "unknown";
}

std::optional<std::string> CheckSignName(const std::string_view name) {
    if (name.empty()) {
        return "a sign needs a name";
    }
    if (name.size() > kLongestSignName) {
        return "a sign's name has at most " + std::to_string(kLongestSignName) + " characters";
    }
    const bool plain = std::ranges::all_of(name, [](const char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
    if (!plain) {
        return "a sign's name is made of letters a to z, digits, '-' and '_'";
    }
    return std::nullopt;
}

std::string SignSnapshot::ETag() const {
    return "\"" + config.name + "-" + std::to_string(revision) + "\"";
}

SignBoard::SignBoard(std::vector<SignConfig> signs)
    // Ids go on from the clock, so an id from an earlier run is never taken for one of this run.
    : m_nextEventId(static_cast<std::uint64_t>(NowMs())) {
    m_signs.resize(signs.size());
    for (std::size_t i = 0; i < signs.size(); ++i) {
        m_signs[i].portName = link::PortName(signs[i].port);
        m_signs[i].config = std::move(signs[i]);
    }
}

void SignBoard::OpenHistories(const std::filesystem::path& historyRoot) {
    const std::lock_guard lock(m_mutex);
    for (SignEntry& sign : m_signs) {
        if (!historyRoot.empty()) {
            sign.history->Open(historyRoot / sign.config.name);
        }
        // The sign shows, as far as anyone knows, what was sent last: the newest entries.
        for (int slot = 1; slot <= static_cast<int>(signtext::kDownloadSlotCount); ++slot) {
            const std::vector<std::string> entries = sign.history->Entries(slot);
            if (entries.empty()) {
                continue;
            }
            const history::RecalledSlot recalled = history::RecallEntry(entries.front());
            signtext::MessageSlot& target = sign.slots[static_cast<std::size_t>(slot - 1)];
            target.text = recalled.text;
            target.speed = recalled.speed.value_or(1);
            target.luminance = recalled.luminance.value_or(1);
        }
    }
}

std::optional<std::size_t> SignBoard::FindSign(const std::string_view name) const {
    for (std::size_t i = 0; i < m_signs.size(); ++i) {
        if (m_signs[i].config.name == name) {
            return i;
        }
    }
    return std::nullopt;
}

SignSnapshot SignBoard::SnapshotLocked(const std::size_t index) const {
    const SignEntry& sign = m_signs[index];
    SignSnapshot snapshot;
    snapshot.index = index;
    snapshot.config = sign.config;
    snapshot.portName = sign.portName;
    snapshot.portState = sign.portState;
    snapshot.portReason = sign.portReason;
    snapshot.slots = sign.slots;
    snapshot.revision = sign.revision;
    const std::optional<std::uint64_t> shown = sign.runningJob ? sign.runningJob : sign.lastJob;
    if (shown) {
        if (const auto job = m_jobs.find(*shown); job != m_jobs.end()) {
            snapshot.lastJob = job->second;
        }
    }
    snapshot.historyWritable = sign.history->Writable();
    snapshot.historyNotes = sign.history->Notes();
    return snapshot;
}

SignSnapshot SignBoard::Sign(const std::size_t index) const {
    const std::lock_guard lock(m_mutex);
    return SnapshotLocked(index);
}

std::vector<SignSnapshot> SignBoard::Signs() const {
    const std::lock_guard lock(m_mutex);
    std::vector<SignSnapshot> signs;
    signs.reserve(m_signs.size());
    for (std::size_t i = 0; i < m_signs.size(); ++i) {
        signs.push_back(SnapshotLocked(i));
    }
    return signs;
}

Job* SignBoard::JobLocked(const std::uint64_t id) {
    const auto found = m_jobs.find(id);
    return found == m_jobs.end() ? nullptr : &found->second;
}

void SignBoard::AddJobLocked(Job job) {
    // The oldest jobs that have ended go first; a job still queued or running is always kept.
    while (m_jobs.size() >= kKeptJobs) {
        const auto oldest = std::ranges::find_if(
            m_jobs, [](const auto& entry) { return IsOutcome(entry.second.state); });
        if (oldest == m_jobs.end()) {
            break;
        }
        m_jobs.erase(oldest);
    }
    const std::uint64_t id = job.id;
    m_jobs.emplace(id, std::move(job));
}

void SignBoard::PushEventLocked(std::string type, std::string data) {
    m_events.push_back({m_nextEventId++, std::move(type), std::move(data)});
    while (m_events.size() > kKeptEvents) {
        m_events.pop_front();
    }
}

void SignBoard::PushSignEventLocked(const std::size_t index) {
    PushEventLocked("sign", Dump(SignJson(SnapshotLocked(index))));
}

void SignBoard::PushHistoryEventLocked(const std::size_t index) {
    PushEventLocked("history", Dump({{"sign", m_signs[index].config.name}}));
}

void SignBoard::SaveLocked(const std::size_t index, std::vector<std::function<void()>>& after) {
    const SignHistory& history = *m_signs[index].history;
    if (!history.Writable() || m_runner == nullptr) {
        return;
    }
    after.push_back([runner = m_runner, index, store = history.Store(), folder = history.Folder()] {
        runner->SaveHistory(index, store, folder);
    });
}

void SignBoard::Notify(std::vector<std::function<void()>>& after) {
    for (const auto& call : after) {
        call();
    }
    if (m_eventListener) {
        m_eventListener();
    }
}

SignBoard::Submission SignBoard::Submit(const std::size_t index, const Slots& slots,
                                        std::vector<DroppedCharacters> dropped,
                                        const std::optional<std::string>& ifMatch) {
    Submission submission;
    {
        const std::lock_guard lock(m_mutex);
        SignEntry& sign = m_signs[index];
        const std::string etag = SnapshotLocked(index).ETag();
        if (ifMatch && *ifMatch != "*" && *ifMatch != etag) {
            submission.status = Submission::Status::PreconditionFailed;
            submission.etag = etag;
            return submission;
        }
        Job job;
        job.id = m_nextJobId++;
        job.sign = sign.config.name;
        job.slots = slots;
        job.dropped = std::move(dropped);
        job.createdMs = NowMs();
        if (sign.queuedJob) {
            if (Job* older = JobLocked(*sign.queuedJob)) {
                older->state = JobState::Superseded;
                older->supersededBy = job.id;
                older->detail = "job " + std::to_string(job.id) +
                                " replaced it before it began; nothing of it was sent";
                older->endedMs = job.createdMs;
                PushEventLocked("job", Dump(JobJson(*older)));
            }
        }
        sign.queuedJob = job.id;
        sign.slots = slots;
        ++sign.revision;
        submission.job = job;
        submission.etag = SnapshotLocked(index).ETag();
        PushEventLocked("job", Dump(JobJson(job)));
        AddJobLocked(std::move(job));
        PushSignEventLocked(index);
    }
    std::vector<std::function<void()>> after;
    if (m_runner != nullptr) {
        after.push_back([this, index] { m_runner->JobQueued(index); });
    }
    Notify(after);
    return submission;
}

std::optional<Job> SignBoard::FindJob(const std::uint64_t id) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_jobs.find(id);
    if (found == m_jobs.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<std::string> SignBoard::HistoryEntries(const std::size_t index, const int slot) const {
    const std::lock_guard lock(m_mutex);
    return m_signs[index].history->Entries(slot);
}

void SignBoard::ClearHistory(const std::size_t index) {
    std::vector<std::function<void()>> after;
    {
        const std::lock_guard lock(m_mutex);
        m_signs[index].history->Clear();
        SaveLocked(index, after);
        PushHistoryEventLocked(index);
    }
    Notify(after);
}

std::optional<Job> SignBoard::StartNextJob(const std::size_t index) {
    std::optional<Job> started;
    {
        const std::lock_guard lock(m_mutex);
        SignEntry& sign = m_signs[index];
        if (!sign.queuedJob) {
            return std::nullopt;
        }
        Job* job = JobLocked(*std::exchange(sign.queuedJob, std::nullopt));
        if (job == nullptr) {
            return std::nullopt;
        }
        job->state = JobState::Running;
        sign.runningJob = job->id;
        started = *job;
        PushEventLocked("job", Dump(JobJson(*job)));
    }
    std::vector<std::function<void()>> none;
    Notify(none);
    return started;
}

bool SignBoard::HasQueuedJob(const std::size_t index) const {
    const std::lock_guard lock(m_mutex);
    return m_signs[index].queuedJob.has_value();
}

void SignBoard::JobProgress(const std::uint64_t id, const int frame, const int byte,
                            const std::size_t bytesSent) {
    {
        const std::lock_guard lock(m_mutex);
        Job* job = JobLocked(id);
        if (job == nullptr) {
            return;
        }
        const bool newFrame = job->frame != frame;
        job->frame = frame;
        job->byte = byte;
        job->bytesSent = bytesSent;
        const std::optional<std::size_t> index = FindSign(job->sign);
        if (!index) {
            return;
        }
        SignEntry& sign = m_signs[*index];
        const std::int64_t now = NowMs();
        if (!newFrame && now - sign.lastProgressEventMs < kProgressEventIntervalMs) {
            return;
        }
        sign.lastProgressEventMs = now;
        PushEventLocked("job", Dump(JobJson(*job)));
    }
    std::vector<std::function<void()>> none;
    Notify(none);
}

void SignBoard::JobEnded(const Job& ended) {
    {
        const std::lock_guard lock(m_mutex);
        Job* job = JobLocked(ended.id);
        if (job == nullptr) {
            return;
        }
        *job = ended;
        job->endedMs = NowMs();
        if (const std::optional<std::size_t> index = FindSign(job->sign)) {
            SignEntry& sign = m_signs[*index];
            if (sign.runningJob == job->id) {
                sign.runningJob.reset();
            }
            if (sign.queuedJob == job->id) {
                sign.queuedJob.reset();
            }
            sign.lastJob = job->id;
            PushEventLocked("job", Dump(JobJson(*job)));
            PushSignEventLocked(*index);
        }
    }
    std::vector<std::function<void()>> none;
    Notify(none);
}

void SignBoard::RecordDownload(const std::size_t index, const Slots& slots) {
    std::vector<std::function<void()>> after;
    {
        const std::lock_guard lock(m_mutex);
        m_signs[index].history->RecordDownload(slots);
        SaveLocked(index, after);
        PushHistoryEventLocked(index);
    }
    Notify(after);
}

void SignBoard::SetPortState(const std::size_t index, const PortState state, std::string reason) {
    {
        const std::lock_guard lock(m_mutex);
        SignEntry& sign = m_signs[index];
        if (sign.portState == state && sign.portReason == reason) {
            return;
        }
        sign.portState = state;
        sign.portReason = std::move(reason);
        PushSignEventLocked(index);
    }
    std::vector<std::function<void()>> none;
    Notify(none);
}

SignBoard::EventBatch SignBoard::EventsAfter(const std::uint64_t lastId) const {
    const std::lock_guard lock(m_mutex);
    EventBatch batch;
    if (m_events.empty()) {
        batch.complete = lastId == 0 || lastId < m_nextEventId;
        return batch;
    }
    // The event right after `lastId` must still be kept for the batch to be whole; an id
    // beyond the newest comes from an earlier run of the service.
    batch.complete = lastId + 1 >= m_events.front().id && lastId <= m_events.back().id;
    for (const BoardEvent& event : m_events) {
        if (event.id > lastId) {
            batch.events.push_back(event);
        }
    }
    return batch;
}

std::uint64_t SignBoard::LatestEventId() const {
    const std::lock_guard lock(m_mutex);
    return m_nextEventId - 1;
}

} // namespace ledsign::serve
