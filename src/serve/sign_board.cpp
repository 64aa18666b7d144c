#include "serve/sign_board.h"

#include <algorithm>
#include <chrono>

#include "history/history_entry.h"
#include "serve/api_json.h"
#include "signtext/editor_text.h"

namespace ledsign::serve {

namespace {

// Progress goes to the event stream at most this often for each sign (the job itself always
// knows its latest byte): at the fast pace a byte takes about a millisecond.
constexpr std::int64_t kProgressEventIntervalMs = 100;

constexpr std::size_t kLongestSignName = 64;

// The bytes a download of `slots` puts on the line; 0 for slots the sign's rules refuse.
std::size_t DownloadBytes(const Slots& slots) {
    signtext::DownloadFrames frames{};
    if (!signtext::BuildDownloadFrames(slots, frames).ok()) {
        return 0;
    }
    std::size_t bytes = 0;
    for (const signtext::DownloadFrame& frame : frames) {
        bytes += frame.Bytes().size();
    }
    return bytes;
}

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

const char* EchoStateName(const EchoState state) {
    switch (state) {
    case EchoState::Unknown:
        return "unknown";
    case EchoState::Answering:
        return "answering";
    case EchoState::Silent:
        return "silent";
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

SignBoard::SignBoard(std::vector<SignConfig> signs, IdSource ids)
    : m_ids(std::move(ids)), m_jobIds{m_ids.start * m_ids.share, 0}, m_eventIds{m_ids.start *
                                                                                    m_ids.share,
                                                                                0} {
    m_firstEventId = m_eventIds.base + 1;
    m_latestEventId = m_eventIds.base;
    const std::int64_t now = NowMs();
    m_signs.resize(signs.size());
    for (std::size_t i = 0; i < signs.size(); ++i) {
        m_signs[i].portName = link::PortName(signs[i].port);
        m_signs[i].portDevice = m_signs[i].portName;
        m_signs[i].echoStateSinceMs = now;
        // The start's own revision, which no job's id ever is: an ETag of an earlier start
        // never matches.
        m_signs[i].revision = m_ids.start * m_ids.share;
        m_signs[i].config = std::move(signs[i]);
    }
}

std::uint64_t SignBoard::NextIdLocked(IdCounter& counter) {
    if (counter.count + 1 >= m_ids.share && m_ids.takeAnother) {
        // Rare (a share lasts years): the new number is written durably under the lock.
        if (const std::optional<std::uint64_t> start = m_ids.takeAnother()) {
            counter = {*start * m_ids.share, 0};
        }
    }
    return counter.base + ++counter.count;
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
            // As the editor recalls an entry: upper case, only what the sign shows, 120 at most,
            // whatever a hand-edited file holds.
            target.text = signtext::CleanEditorText(recalled.text, 0).text;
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
    snapshot.portDevice = sign.portDevice;
    snapshot.portState = sign.portState;
    snapshot.portReason = sign.portReason;
    snapshot.echoState = sign.echoState;
    snapshot.echoStateSinceMs = sign.echoStateSinceMs;
    snapshot.historyError = sign.historyError;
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
    m_latestEventId = NextIdLocked(m_eventIds);
    m_events.push_back({m_latestEventId, std::move(type), std::move(data)});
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

void SignBoard::SaveLocked(const std::size_t index, const std::optional<std::uint64_t> job,
                           std::vector<std::function<void()>>& after) {
    const SignHistory& history = *m_signs[index].history;
    if (!history.Writable() || m_runner == nullptr) {
        return;
    }
    after.push_back([runner = m_runner, index, store = history.Store(), folder = history.Folder(),
                     job] { runner->SaveHistory(index, store, folder, job); });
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
        job.id = NextIdLocked(m_jobIds);
        job.sign = sign.config.name;
        job.slots = slots;
        // Known before the job starts, so its progress is true from the first byte.
        job.bytesTotal = DownloadBytes(slots);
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
        sign.revision = job.id;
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
        SaveLocked(index, std::nullopt, after);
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
        // The board alone hears how the job's history record was saved.
        std::string historyError = std::move(job->historyError);
        *job = ended;
        if (job->historyError.empty()) {
            job->historyError = std::move(historyError);
        }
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

void SignBoard::RecordDownload(const std::size_t index, const Slots& slots,
                               const std::uint64_t job) {
    std::vector<std::function<void()>> after;
    {
        const std::lock_guard lock(m_mutex);
        m_signs[index].history->RecordDownload(slots);
        SaveLocked(index, job, after);
        PushHistoryEventLocked(index);
    }
    Notify(after);
}

void SignBoard::HistorySaved(const std::size_t index, const std::optional<std::uint64_t> job,
                             std::string error) {
    {
        const std::lock_guard lock(m_mutex);
        SignEntry& sign = m_signs[index];
        bool changed = false;
        if (job && !error.empty()) {
            if (Job* saved = JobLocked(*job); saved != nullptr && saved->historyError != error) {
                saved->historyError = error;
                PushEventLocked("job", Dump(JobJson(*saved)));
                changed = true;
            }
        }
        if (sign.historyError != error) {
            sign.historyError = std::move(error);
            changed = true;
        }
        if (!changed) {
            return;
        }
        PushSignEventLocked(index);
    }
    std::vector<std::function<void()>> none;
    Notify(none);
}

void SignBoard::SetPortState(const std::size_t index, const PortState state, std::string reason,
                             std::optional<std::string> device) {
    {
        const std::lock_guard lock(m_mutex);
        SignEntry& sign = m_signs[index];
        const bool newDevice = device && *device != sign.portDevice;
        if (sign.portState == state && sign.portReason == reason && !newDevice) {
            return;
        }
        if (sign.portState != state && sign.echoState != EchoState::Unknown) {
            sign.echoState = EchoState::Unknown;
            sign.echoStateSinceMs = NowMs();
        }
        sign.portState = state;
        sign.portReason = std::move(reason);
        if (newDevice) {
            sign.portDevice = std::move(*device);
        }
        PushSignEventLocked(index);
    }
    std::vector<std::function<void()>> none;
    Notify(none);
}

void SignBoard::SetEchoState(const std::size_t index, const EchoState state,
                             const std::int64_t sinceMs) {
    {
        const std::lock_guard lock(m_mutex);
        SignEntry& sign = m_signs[index];
        if (sign.echoState == state) {
            return;
        }
        sign.echoState = state;
        sign.echoStateSinceMs = sinceMs;
        PushSignEventLocked(index);
    }
    std::vector<std::function<void()>> none;
    Notify(none);
}

SignBoard::EventBatch SignBoard::EventsAfter(const std::uint64_t lastId) const {
    const std::lock_guard lock(m_mutex);
    EventBatch batch;
    // An id of another start (every earlier start's are smaller, a later one's larger) or
    // beyond the newest was never this start's to give: the listener starts afresh. Within
    // this start the event right after `lastId` must still be kept for the batch to be whole.
    batch.complete = lastId + 1 >= m_firstEventId && lastId <= m_latestEventId &&
                     (m_events.empty() || lastId + 1 >= m_events.front().id);
    for (const BoardEvent& event : m_events) {
        if (event.id > lastId) {
            batch.events.push_back(event);
        }
    }
    return batch;
}

std::uint64_t SignBoard::LatestEventId() const {
    const std::lock_guard lock(m_mutex);
    return m_latestEventId;
}

} // namespace ledsign::serve
