#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_store.h"
#include "link/port_choice.h"
#include "serve/job.h"
#include "serve/sign_history.h"

namespace ledsign::serve {

// One sign the service holds, as configured.
struct SignConfig {
    std::string name; // letters, digits, '-' and '_' (CheckSignName)
    link::PortChoice port;
    bool fast = false; // the fast echo pace (ledsign-send --fast); the editor's pace otherwise
};

// Why a name cannot be a sign's; none when it can. The name is part of the API's paths.
std::optional<std::string> CheckSignName(std::string_view name);

// How the port of a sign stands.
enum class PortState {
    Opening,   // being opened (a network port may take seconds)
    Open,      // held, with the idle byte going out between downloads
    PortError, // cannot be had, or failed while held: `reason`; tried again every few seconds
    Closed,    // let go: the service is ending
};
const char* PortStateName(PortState state);

// Whether the sign answers on its open port, as its echoes tell.
enum class EchoState {
    Unknown,   // the port is not open, or no byte has gone out since it opened
    Answering, // the sign echoed the last idle byte or download byte
    Silent,    // bytes go out and nothing comes back
};
const char* EchoStateName(EchoState state);

// Where the board's ids come from (start_counter.h): the number of this start, the ids each
// start has of each kind (the ids of start S are S * share + 1 to S * share + share - 1), and
// how to take another start number when one kind has used up its share (none: it counts on).
inline constexpr std::uint64_t kIdsPerStart = 1'000'000'000;
struct IdSource {
    std::uint64_t start = 1;
    std::uint64_t share = kIdsPerStart;
    std::function<std::optional<std::uint64_t>()> takeAnother;
};

// What the API tells of a sign, copied out of the board.
struct SignSnapshot {
    std::size_t index = 0;
    SignConfig config;
    std::string portName;   // com1, the device, the URL
    std::string portDevice; // what the port led to at its last opening: /dev/ttyS0, the URL
    PortState portState = PortState::Opening;
    std::string portReason; // PortError: the reason line, escaped
    EchoState echoState = EchoState::Unknown;
    std::int64_t echoStateSinceMs = 0; // milliseconds since 1970
    Slots slots{};                     // of the newest job accepted, at first the newest history
                                       // entries
    std::uint64_t revision = 0;
    std::optional<Job> lastJob; // the newest job that has an outcome, or the running one
    bool historyWritable = false;
    std::string historyError; // the last save failed: what happened
    std::vector<std::string> historyNotes;

    // Whether every change so far reached the history files.
    bool HistorySaved() const { return historyWritable && historyError.empty(); }

    // The entity tag of the slots: changes with every job accepted for this sign.
    std::string ETag() const;
};

// A change that the page and the automation hear of through the event stream.
struct BoardEvent {
    std::uint64_t id = 0;
    std::string type; // "job", "sign", "history"
    std::string data; // one line of JSON
};

// Who runs the downloads (the service's sign thread; a test's fake).
class JobRunner {
public:
    virtual ~JobRunner() = default;
    // A job is queued for sign `index`: it is to start when the sign is free.
    virtual void JobQueued(std::size_t index) = 0;
    // Sign `index`'s history changed (by the download of `job`, when given); `store` is to be
    // written to `folder`, after every earlier save of that sign and off the threads that serve
    // requests and drive the lines, and the outcome handed to SignBoard::HistorySaved.
    virtual void SaveHistory(std::size_t index, history::HistoryStore store,
                             std::filesystem::path folder, std::optional<std::uint64_t> job) = 0;
};

// The one copy of what the service knows: its signs, their jobs, their histories and the
// events that tell of changes. Every member may be called from any thread; the board holds its
// lock only while it copies, and calls the runner and the event listener without it.
class SignBoard final {
public:
    static constexpr std::size_t kKeptJobs = 1000;
    static constexpr std::size_t kKeptEvents = 512;

    explicit SignBoard(std::vector<SignConfig> signs, IdSource ids = {});

    // Reads each sign's history from its folder under `historyRoot` (signs/<name>), or keeps
    // every history in memory when it is empty. Called once, before anything else.
    void OpenHistories(const std::filesystem::path& historyRoot);
    void SetRunner(JobRunner* runner) { m_runner = runner; }
    // Called after every new event (from the thread that made it), never under the lock.
    void SetEventListener(std::function<void()> listener) { m_eventListener = std::move(listener); }

    std::size_t SignCount() const { return m_signs.size(); }
    std::optional<std::size_t> FindSign(std::string_view name) const;
    SignSnapshot Sign(std::size_t index) const;
    std::vector<SignSnapshot> Signs() const;

    // --- Requests ---
    struct Submission {
        enum class Status { Accepted, PreconditionFailed } status = Status::Accepted;
        Job job;          // Accepted: as queued
        std::string etag; // the sign's entity tag after (Accepted) or as it is (failed)
    };
    // Queues a download of `slots` for sign `index`; a job of that sign still queued is
    // superseded by it. With `ifMatch`, only while the sign's entity tag is that one (or "*").
    Submission Submit(std::size_t index, const Slots& slots, std::vector<DroppedCharacters> dropped,
                      const std::optional<std::string>& ifMatch);
    std::optional<Job> FindJob(std::uint64_t id) const;
    // Slot 1 to 8: the entries newest first.
    std::vector<std::string> HistoryEntries(std::size_t index, int slot) const;
    void ClearHistory(std::size_t index);

    // --- The runner ---
    // The job queued for sign `index`, now Running; none when none waits.
    std::optional<Job> StartNextJob(std::size_t index);
    bool HasQueuedJob(std::size_t index) const;
    void JobProgress(std::uint64_t id, int frame, int byte, std::size_t bytesSent);
    // `job` carries the outcome and its details.
    void JobEnded(const Job& job);
    // Records the download of the running job `job` in the sign's history, before its first
    // byte.
    void RecordDownload(std::size_t index, const Slots& slots, std::uint64_t job);
    // A save of sign `index`'s history (for the download of `job`, when given) is over: `error`
    // says what failed, empty when it all reached the files.
    void HistorySaved(std::size_t index, std::optional<std::uint64_t> job, std::string error);
    // A change of state ends what was known of the sign's echoes (EchoState::Unknown); `device`,
    // when given, is what the port led to at this opening.
    void SetPortState(std::size_t index, PortState state, std::string reason = {},
                      std::optional<std::string> device = std::nullopt);
    void SetEchoState(std::size_t index, EchoState state, std::int64_t sinceMs);

    // --- Events ---
    // The events after `lastId`, oldest first; `complete` is false when some of them are no
    // longer kept (a listener that fell behind starts afresh).
    struct EventBatch {
        std::vector<BoardEvent> events;
        bool complete = true;
    };
    EventBatch EventsAfter(std::uint64_t lastId) const;
    std::uint64_t LatestEventId() const;

private:
    // One kind of id: the start's share, counted from 1.
    struct IdCounter {
        std::uint64_t base = 0;
        std::uint64_t count = 0;
    };

    struct SignEntry {
        SignConfig config;
        std::string portName;
        std::string portDevice;
        PortState portState = PortState::Opening;
        std::string portReason;
        EchoState echoState = EchoState::Unknown;
        std::int64_t echoStateSinceMs = 0;
        std::string historyError;
        Slots slots{};
        std::uint64_t revision = 0;
        std::optional<std::uint64_t> queuedJob;
        std::optional<std::uint64_t> runningJob;
        std::optional<std::uint64_t> lastJob;
        std::int64_t lastProgressEventMs = 0;
        std::unique_ptr<SignHistory> history = std::make_unique<SignHistory>();
    };

    SignSnapshot SnapshotLocked(std::size_t index) const;
    Job* JobLocked(std::uint64_t id);
    void AddJobLocked(Job job);
    void PushEventLocked(std::string type, std::string data);
    void PushSignEventLocked(std::size_t index);
    void PushHistoryEventLocked(std::size_t index);
    void SaveLocked(std::size_t index, std::optional<std::uint64_t> job,
                    std::vector<std::function<void()>>& after);
    void Notify(std::vector<std::function<void()>>& after);
    std::uint64_t NextIdLocked(IdCounter& counter);

    mutable std::mutex m_mutex;
    std::vector<SignEntry> m_signs;
    std::map<std::uint64_t, Job> m_jobs;
    IdSource m_ids;
    IdCounter m_jobIds;
    std::deque<BoardEvent> m_events;
    IdCounter m_eventIds;
    // The first event id of this start: one before it is where a listener of this start
    // that has seen nothing yet stands.
    std::uint64_t m_firstEventId = 0;
    std::uint64_t m_latestEventId = 0;
    JobRunner* m_runner = nullptr;
    std::function<void()> m_eventListener;
};

// Milliseconds since 1970, as jobs carry them.
std::int64_t NowMs();

} // namespace ledsign::serve
