#include "serve/sign_works.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#ifndef _WIN32
#include <boost/asio/posix/stream_descriptor.hpp>
#endif

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <optional>

#include "download/downloader.h"
#include "download/stoppable_link.h"
#include "download/task.h"
#include "link/port_error.h"
#include "link/serial_link.h"
#include "send/outcome_text.h"
#include "send/terminal.h"
#include "signtext/terminal_text.h"

namespace ledsign::serve {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kIdleInterval = std::chrono::milliseconds(download::kIdleIntervalMs);
constexpr auto kQuietPeriod = std::chrono::milliseconds(download::kStallSleepMs);
// Where a line has nothing to watch (Windows, a link without a descriptor), a quiet period that
// ends on input looks for it this often.
constexpr auto kInputPollInterval = std::chrono::milliseconds(1);
// A sign is silent once the echo of an idle byte has not come by the time the next but one
// goes out: a whole stall period (1 s), as a download would give it.
constexpr std::uint32_t kIdleEchoesOwedWhenSilent = 2;
static_assert(kIdleEchoesOwedWhenSilent * download::kIdleIntervalMs >=
              download::kMaxStallSleeps * download::kStallSleepMs);

void Log(const std::string& line) {
    // One write per line, so lines of the threads never mix.
    std::cerr << "ledsign-serve: " + line + "\n" << std::flush;
}

// The lines' thread goes first where the system lets it: real-time scheduling (a process with
// CAP_SYS_NICE or a real-time limit), so that an idle byte or an echo look waits for no other
// thread of this machine. Where it may not, it stays as it is and the HTTP thread steps back
// instead (LetTheLinesGoFirst). True when it runs in real time.
bool TakeTheLead(std::thread& lines) {
#ifdef __linux__
    ::pthread_setname_np(lines.native_handle(), "ledsign-lines");
    sched_param parameter{};
    parameter.sched_priority = 10;
    return ::pthread_setschedparam(lines.native_handle(), SCHED_FIFO, &parameter) == 0;
#else
    static_cast<void>(lines);
    return false;
#endif
}

} // namespace

void LetTheLinesGoFirst() {
#ifdef __linux__
    // Niceness is a thread's own on Linux: this one, not the process.
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0) {
        static_cast<void>(::setpriority(PRIO_PROCESS, thread, std::min(nice + 5, 19)));
    }
#endif
}

// One sign: its port, its download engine and the timers that drive them, all on the lines'
// thread. It spends the engine's quiet periods on the lines' event loop and follows its
// download for the job's progress.
struct SignLine final : download::QuietPeriodDriver, download::DownloadObserver {
    SignLine(asio::io_context& io, asio::thread_pool& pool, SignBoard& board,
             const std::size_t index, const LineSettings& settings,
             const std::atomic<int>& stopSignal)
        : io(io), board(board), index(index), config(board.Sign(index).config),
          line(std::make_unique<link::SerialLink>(settings.portFolder, settings.lockFolder,
                                                  nullptr)),
          stoppable(*line, &stopSignal),
          downloader(stoppable, config.fast ? download::EchoPace::Fast : download::EchoPace::Steady,
                     static_cast<download::QuietPeriodDriver&>(*this)),
          strand(asio::make_strand(pool)), idleTimer(io), retryTimer(io), quietTimer(io),
          pollTimer(io) {}

    // --- download::DownloadObserver: the job's progress ---
    void FrameStarted(const int started, const std::size_t bytes) override {
        bytesBeforeFrame += frameSize;
        frameSize = bytes;
        frame = started;
        if (started > 1) {
            SetEcho(EchoState::Answering); // the frame before came back whole
        }
        Progress(0);
    }
    void ByteSent(const std::size_t position) override {
        if (position > 1) {
            SetEcho(EchoState::Answering); // the byte before came back
        }
        Progress(position);
    }

    // --- What the echoes tell ---
    // The board hears of a change only.
    void SetEcho(const EchoState state, const std::int64_t sinceMs = NowMs()) {
        if (echo != state) {
            echo = state;
            board.SetEchoState(index, state, sinceMs);
        }
    }

    // After an idle byte went out: its look found an echo owed (the sign answers), or the
    // echo of a byte sent a stall period ago is still owed (it is silent since about then).
    // `owedBefore` is what was owed before the look.
    void NoteIdleEchoes(const std::uint32_t owedBefore) {
        const std::uint32_t owed = downloader.IdleEchoesOwed();
        if (owed == 0) {
            return; // nothing went out
        }
        const std::uint32_t owedAtTheLook = owed - 1; // without the byte just sent
        if (owedAtTheLook < owedBefore) {
            SetEcho(EchoState::Answering);
        } else if (owedAtTheLook >= kIdleEchoesOwedWhenSilent) {
            SetEcho(EchoState::Silent,
                    NowMs() - static_cast<std::int64_t>(owedAtTheLook) * download::kIdleIntervalMs);
        }
    }

    void Progress(const std::size_t byte) {
        if (job) {
            job->frame = frame;
            job->byte = static_cast<int>(byte);
            job->bytesSent = bytesBeforeFrame + byte;
            board.JobProgress(job->id, frame, job->byte, job->bytesSent);
        }
    }

    // --- download::QuietPeriodDriver: the period spent on the lines' event loop ---
    // A period that continues the last one keeps its end. A wake need not mean input: the
    // download looks, and parks again for the rest of the period when nothing came.
    void Park(const download::QuietPeriod period, download::PeriodEnd& ending,
              const std::coroutine_handle<> download) override {
        parked = download;
        parkedEnding = &ending;
        const std::uint64_t generation = ++parkings;
        if (!period.continuesLast) {
            quietTimer.expires_after(kQuietPeriod);
        }
        quietTimer.async_wait([this, generation](const boost::system::error_code& error) {
            if (!error) {
                ResumeIf(generation, download::PeriodEnd::TimeUp);
            }
        });
        if (period.endsOnInput) {
            WatchInput(generation);
        }
    }

    void ResumeIf(const std::uint64_t generation, const download::PeriodEnd ending) {
        if (generation != parkings || !parked) {
            return;
        }
        *parkedEnding = ending;
        ++parkings; // every other wake of this period is stale now
        quietTimer.cancel();
        pollTimer.cancel();
#ifndef _WIN32
        if (watched) {
            watched->cancel();
        }
#endif
        std::exchange(parked, {}).resume();
    }

    void WatchInput(const std::uint64_t generation) {
#ifndef _WIN32
        const link::InputWatch watch = line->WatchForInput();
        if (watch.descriptor >= 0) {
            if (!watched || watchedFd != watch.descriptor) {
                ReleaseWatch();
                watched.emplace(io, watch.descriptor);
                watchedFd = watch.descriptor;
            }
            AwaitReadable(generation);
            if (watch.toSend) {
                watched->async_wait(asio::posix::descriptor_base::wait_write,
                                    [this, generation](const boost::system::error_code& error) {
                                        // Room to send: the line passes its output on as it is
                                        // asked for input.
                                        if (!error) {
                                            ResumeIf(generation,
                                                     download::PeriodEnd::InputMayHaveCome);
                                        }
                                    });
            }
            return;
        }
#endif
        PollInput(generation);
    }

#ifndef _WIN32
    void AwaitReadable(const std::uint64_t generation) {
        watched->async_wait(asio::posix::descriptor_base::wait_read,
                            [this, generation](const boost::system::error_code& error) {
                                if (!error) {
                                    ResumeIf(generation, download::PeriodEnd::InputMayHaveCome);
                                }
                            });
    }
#endif

    void PollInput(const std::uint64_t generation) {
        pollTimer.expires_after(kInputPollInterval);
        pollTimer.async_wait([this, generation](const boost::system::error_code& error) {
            if (error || generation != parkings) {
                return;
            }
            if (line->InputCount() > 0) {
                ResumeIf(generation, download::PeriodEnd::InputMayHaveCome);
            } else {
                PollInput(generation);
            }
        });
    }

    // The descriptor belongs to the port: it is only watched here, never closed.
    void ReleaseWatch() {
#ifndef _WIN32
        if (watched) {
            boost::system::error_code ignored;
            watched->cancel(ignored);
            static_cast<void>(watched->release());
            watched.reset();
        }
        watchedFd = -1;
#endif
    }

    asio::io_context& io;
    SignBoard& board;
    std::size_t index;
    SignConfig config;
    std::unique_ptr<link::SerialLink> line;
    download::StoppableLink stoppable;
    download::Downloader downloader;
    asio::strand<asio::thread_pool::executor_type> strand;
    asio::steady_timer idleTimer;
    asio::steady_timer retryTimer;
    asio::steady_timer quietTimer;
    asio::steady_timer pollTimer;
#ifndef _WIN32
    std::optional<asio::posix::stream_descriptor> watched;
    int watchedFd = -1;
#endif
    std::coroutine_handle<> parked;
    download::PeriodEnd* parkedEnding = nullptr;
    std::uint64_t parkings = 0;

    bool opening = false;
    bool open = false;
    std::string portReason;
    EchoState echo = EchoState::Unknown; // as the board was last told
    std::uint32_t idleBytes = 0;         // sent since the port opened
    Clock::time_point nextIdle{};
    // The job whose history record is being saved, and its download waiting for that save.
    std::optional<std::uint64_t> savingJob;
    std::coroutine_handle<> awaitingSave;
    // On the sign's strand only: the last save's error, so the log tells each change once.
    std::string lastSaveError;
    std::optional<Job> job;
    std::optional<download::Task<void>> task;
    signtext::DownloadFrames frames{};
    int frame = 0;
    std::size_t frameSize = 0;
    std::size_t bytesBeforeFrame = 0;
};

struct SignWorks::Impl {
    Impl(SignBoard& board, LineSettings settings) : board(board), settings(std::move(settings)) {}

    void OpenPort(SignLine& sign);
    void PortOpened(SignLine& sign, bool open, std::string reason, std::string device);
    // The board hears of the port's state; what was known of the echoes ends with it.
    void ReportPort(SignLine& sign, PortState state, std::string reason = {},
                    std::optional<std::string> device = std::nullopt);
    // True when the open port's line has failed: it is let go, reported once and tried again
    // as a port that could not be opened is.
    bool LineLost(SignLine& sign);
    void SaveDone(SignLine& sign, std::uint64_t job);
    void ScheduleRetry(SignLine& sign);
    void ScheduleIdle(SignLine& sign, Clock::time_point at);
    void IdleTick(SignLine& sign);
    void TryStartJob(SignLine& sign);
    void FailQueuedJobs(SignLine& sign, JobState state, const std::string& detail);
    download::Task<void> RunJob(SignLine& sign);
    void JobDone(SignLine& sign);
    void ClosePort(SignLine& sign);
    void FinishIfStopped();
    bool Stopping() const { return stopSignal != 0; }

    SignBoard& board;
    LineSettings settings;
    asio::io_context io;
    asio::thread_pool pool{2};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::unique_ptr<SignLine>> signs;
    std::thread thread;
    // The signal that ends the service, 0 until one has come: read by the lines' downloads
    // before each byte.
    std::atomic<int> stopSignal{0};
    bool realTime = false;
    std::function<void()> stopped;
    bool stoppedCalled = false;
};

SignWorks::SignWorks(SignBoard& board, LineSettings settings)
    : m_impl(std::make_unique<Impl>(board, std::move(settings))) {
    for (std::size_t i = 0; i < board.SignCount(); ++i) {
        m_impl->signs.push_back(std::make_unique<SignLine>(m_impl->io, m_impl->pool, board, i,
                                                           m_impl->settings, m_impl->stopSignal));
    }
}

SignWorks::~SignWorks() {
    if (m_impl->thread.joinable()) {
        m_impl->io.stop();
        m_impl->thread.join();
    }
    m_impl->pool.join();
}

void SignWorks::Start() {
    Impl& impl = *m_impl;
    impl.work.emplace(impl.io.get_executor());
    for (const auto& sign : impl.signs) {
        asio::post(impl.io, [&impl, &sign = *sign] { impl.OpenPort(sign); });
    }
    impl.thread = std::thread([&impl] { impl.io.run(); });
    impl.realTime = TakeTheLead(impl.thread);
}

bool SignWorks::RunsInRealTime() const {
    return m_impl->realTime;
}

void SignWorks::Stop(const int signal, std::function<void()> done) {
    Impl& impl = *m_impl;
    impl.stopSignal = signal != 0 ? signal : SIGTERM;
    asio::post(impl.io, [&impl, signal, done = std::move(done)]() mutable {
        impl.stopped = std::move(done);
        for (const auto& sign : impl.signs) {
            sign->retryTimer.cancel();
            sign->idleTimer.cancel();
            impl.FailQueuedJobs(*sign, JobState::Stopped,
                                std::string("the service was stopped by ") +
                                    send::StopSignalName(signal) +
                                    " before the job began; nothing of it was sent");
            if (!sign->task && !sign->opening) {
                impl.ClosePort(*sign);
            }
        }
        impl.FinishIfStopped();
    });
}

void SignWorks::Join() {
    if (m_impl->thread.joinable()) {
        m_impl->thread.join();
    }
    m_impl->pool.join();
}

void SignWorks::JobQueued(const std::size_t index) {
    Impl& impl = *m_impl;
    asio::post(impl.io, [&impl, index] { impl.TryStartJob(*impl.signs[index]); });
}

void SignWorks::SaveHistory(const std::size_t index, history::HistoryStore store,
                            std::filesystem::path folder, const std::optional<std::uint64_t> job) {
    Impl& impl = *m_impl;
    SignLine& sign = *impl.signs[index];
    if (job) {
        // A job's record is made on the lines' thread, just before its download starts.
        sign.savingJob = job;
    }
    asio::post(sign.strand,
               [&impl, &sign, store = std::move(store), folder = std::move(folder), job] {
                   SignHistory::SaveOutcome saved = SignHistory::Save(store, folder);
                   if (saved.error != sign.lastSaveError) {
                       for (const std::string& problem : saved.problems) {
                           Log(sign.config.name + ": " + problem);
                       }
                       if (saved.error.empty()) {
                           Log(sign.config.name + ": the history is saved again");
                       }
                       sign.lastSaveError = saved.error;
                   }
                   impl.board.HistorySaved(sign.index, job, std::move(saved.error));
                   if (job) {
                       asio::post(impl.io, [&impl, &sign, job] { impl.SaveDone(sign, *job); });
                   }
               });
}

void SignWorks::Impl::SaveDone(SignLine& sign, const std::uint64_t job) {
    if (sign.savingJob != job) {
        return;
    }
    sign.savingJob.reset();
    if (sign.awaitingSave) {
        std::exchange(sign.awaitingSave, {}).resume();
    }
}

void SignWorks::Impl::OpenPort(SignLine& sign) {
    if (Stopping() || sign.opening) {
        return;
    }
    sign.opening = true;
    sign.open = false;
    sign.idleTimer.cancel();
    ReportPort(sign, PortState::Opening, sign.portReason);
    // Opening may wait for a network port up to its connect time: off this thread, on the
    // sign's own strand. The line is not touched here meanwhile.
    asio::post(sign.strand, [this, &sign] {
        sign.line->ClosePort();
        // Where the port leads may change between openings (a COMp entry pointed elsewhere).
        std::string device = link::ResolvedDevice(sign.config.port, settings.portFolder);
        link::OpenChoice(*sign.line, sign.config.port);
        const bool open = sign.line->IsOpen();
        std::string reason;
        if (!open) {
            reason = sign.line->LastPortError()
                         ? link::DescribePortError(*sign.line->LastPortError())
                         : signtext::EscapeForTerminal(link::PortName(sign.config.port)) +
                               ": cannot be opened";
        }
        asio::post(io, [this, &sign, open, reason = std::move(reason),
                        device = std::move(device)]() mutable {
            PortOpened(sign, open, std::move(reason), std::move(device));
        });
    });
}

void SignWorks::Impl::PortOpened(SignLine& sign, const bool open, std::string reason,
                                 std::string device) {
    sign.opening = false;
    if (Stopping()) {
        ClosePort(sign);
        FinishIfStopped();
        return;
    }
    if (!open) {
        if (reason != sign.portReason) {
            Log(sign.config.name + ": " + reason);
        }
        sign.portReason = reason;
        ReportPort(sign, PortState::PortError, reason, std::move(device));
        FailQueuedJobs(sign, JobState::PortError, reason);
        ScheduleRetry(sign);
        return;
    }
    if (!sign.portReason.empty()) {
        Log(sign.config.name + ": " +
            signtext::EscapeForTerminal(link::PortName(sign.config.port)) + " is open again");
    }
    sign.portReason.clear();
    sign.open = true;
    sign.idleBytes = 0;
    ReportPort(sign, PortState::Open, {}, std::move(device));
    ScheduleIdle(sign, Clock::now() + kIdleInterval);
    TryStartJob(sign);
}

void SignWorks::Impl::ReportPort(SignLine& sign, const PortState state, std::string reason,
                                 std::optional<std::string> device) {
    sign.echo = EchoState::Unknown;
    board.SetPortState(sign.index, state, std::move(reason), std::move(device));
}

bool SignWorks::Impl::LineLost(SignLine& sign) {
    const std::optional<link::PortError> lost = sign.line->LineError();
    if (!lost) {
        return false;
    }
    const std::string reason = link::DescribePortError(*lost);
    if (reason != sign.portReason) {
        Log(sign.config.name + ": " + reason);
    }
    sign.portReason = reason;
    ClosePort(sign);
    ReportPort(sign, PortState::PortError, reason);
    ScheduleRetry(sign);
    return true;
}

void SignWorks::Impl::ScheduleRetry(SignLine& sign) {
    sign.retryTimer.expires_after(settings.retryInterval);
    sign.retryTimer.async_wait([this, &sign](const boost::system::error_code& error) {
        if (!error && !sign.open) {
            OpenPort(sign);
        }
    });
}

void SignWorks::Impl::ScheduleIdle(SignLine& sign, const Clock::time_point at) {
    sign.nextIdle = at;
    sign.idleTimer.expires_at(at);
    sign.idleTimer.async_wait([this, &sign](const boost::system::error_code& error) {
        if (!error) {
            IdleTick(sign);
        }
    });
}

void SignWorks::Impl::IdleTick(SignLine& sign) {
    if (!sign.open || sign.task || Stopping()) {
        return;
    }
    // The idle byte's write or its look is what finds a line gone between downloads.
    if (LineLost(sign)) {
        return;
    }
    const std::uint32_t owedBefore = sign.idleBytes == 0 ? 0 : sign.downloader.IdleEchoesOwed();
    sign.downloader.SendIdleByte();
    ++sign.idleBytes;
    if (LineLost(sign)) {
        return;
    }
    sign.NoteIdleEchoes(owedBefore);
    // The ticks keep to a grid of 500 ms from the port's opening, so a late one does not push
    // the later ones back; after a long hold-up the grid starts afresh.
    Clock::time_point next = sign.nextIdle + kIdleInterval;
    const Clock::time_point now = Clock::now();
    if (next <= now) {
        next = now + kIdleInterval;
    }
    ScheduleIdle(sign, next);
}

void SignWorks::Impl::FailQueuedJobs(SignLine& sign, const JobState state,
                                     const std::string& detail) {
    while (std::optional<Job> job = board.StartNextJob(sign.index)) {
        job->state = state;
        job->detail = detail;
        if (state == JobState::PortError) {
            job->reason = detail;
        }
        board.JobEnded(*job);
    }
}

void SignWorks::Impl::TryStartJob(SignLine& sign) {
    if (sign.task || sign.opening || !board.HasQueuedJob(sign.index)) {
        return;
    }
    if (Stopping()) {
        FailQueuedJobs(sign, JobState::Stopped, "the service is ending; nothing of it was sent");
        return;
    }
    if (!sign.open) {
        // As an operator picks the port again: one more try now, and the job's outcome is
        // that try's.
        sign.retryTimer.cancel();
        OpenPort(sign);
        return;
    }
    sign.job = board.StartNextJob(sign.index);
    if (!sign.job) {
        return;
    }
    sign.idleTimer.cancel();
    sign.frame = 0;
    sign.frameSize = 0;
    sign.bytesBeforeFrame = 0;
    // In the editor's order: the port (open), the frames, the histories, then the bytes.
    const signtext::BuildResult built = signtext::BuildDownloadFrames(sign.job->slots, sign.frames);
    if (!built.ok()) {
        // The API cleans and measures every text before it queues a job, so this is a text the
        // sign's rules refuse all the same: nothing is sent, nothing recorded.
        sign.job->state = JobState::PortError;
        sign.job->detail = send::DescribeRefusal(built) + "; nothing was sent";
        sign.job->reason = sign.job->detail;
        board.JobEnded(*sign.job);
        sign.job.reset();
        ScheduleIdle(sign, Clock::now() + kIdleInterval);
        TryStartJob(sign);
        return;
    }
    board.RecordDownload(sign.index, sign.job->slots, sign.job->id);
    sign.task.emplace(RunJob(sign));
    sign.task->Start();
}

download::Task<void> SignWorks::Impl::RunJob(SignLine& sign) {
    Job& job = *sign.job;
    sign.stoppable.DownloadStarts();
    try {
        const download::DownloadOutcome outcome =
            co_await sign.downloader.DownloadTask(sign.frames, &sign);
        job.detail = send::DescribeOutcome(outcome);
        if (!outcome.ok()) {
            job.frame = outcome.frame;
            job.byte = outcome.position;
            job.sent = outcome.sent;
            job.received = outcome.received;
        }
        using Kind = download::DownloadOutcome::Kind;
        switch (outcome.kind) {
        case Kind::Delivered:
            job.state = JobState::Delivered;
            job.bytesSent = job.bytesTotal;
            sign.SetEcho(EchoState::Answering);
            break;
        case Kind::NoResponse:
            job.state = JobState::NoResponse;
            job.reason = outcome.lineError ? link::DescribePortErrorReason(*outcome.lineError) : "";
            if (!outcome.lineError) {
                // Since the byte went out, a stall period ago.
                sign.SetEcho(EchoState::Silent,
                             NowMs() - download::kMaxStallSleeps * download::kStallSleepMs);
            }
            break;
        case Kind::WrongEcho:
            job.state = JobState::WrongEcho; // something came back: the sign is there
            sign.SetEcho(EchoState::Answering);
            break;
        }
    } catch (const download::DownloadStopped& stopped) {
        job.state = JobState::Stopped;
        const std::optional<download::FramePlace> notSent =
            download::PlaceOfByte(sign.frames, stopped.index);
        if (notSent) {
            job.frame = notSent->frame;
            job.byte = notSent->position;
            job.sent = notSent->byte;
        }
        job.detail = send::DescribeStop(send::StopSignalName(stopSignal), notSent);
    } catch (const std::exception& error) {
        job.state = JobState::NoResponse;
        job.detail = std::string("the download stopped: ") + error.what();
    }
    sign.stoppable.DownloadEnded();
    // The outcome is told once the history knows the download (its save rarely takes as long).
    if (sign.savingJob == job.id) {
        struct SaveAwaiter {
            SignLine& sign;
            bool await_ready() const noexcept { return !sign.savingJob; }
            void await_suspend(const std::coroutine_handle<> download) noexcept {
                sign.awaitingSave = download;
            }
            void await_resume() const noexcept {}
        };
        co_await SaveAwaiter{sign};
    }
    const Job ended = job;
    board.JobEnded(ended);
    Log(sign.config.name + ": job " + std::to_string(ended.id) + ": " + ended.detail);
    // The task ends right after this; it is let go of once it has.
    asio::post(io, [this, &sign] { JobDone(sign); });
}

void SignWorks::Impl::JobDone(SignLine& sign) {
    sign.task.reset();
    sign.job.reset();
    sign.ReleaseWatch();
    if (Stopping()) {
        ClosePort(sign);
        FinishIfStopped();
        return;
    }
    // A line that failed during the download is let go; a job that waits tries it at once.
    if (!LineLost(sign)) {
        // The idle byte starts again a full period after the download, as the editor's timer
        // does.
        ScheduleIdle(sign, Clock::now() + kIdleInterval);
    }
    TryStartJob(sign);
}

void SignWorks::Impl::ClosePort(SignLine& sign) {
    sign.idleTimer.cancel();
    sign.ReleaseWatch();
    sign.line->ClosePort();
    sign.open = false;
    if (Stopping()) {
        ReportPort(sign, PortState::Closed);
    }
}

void SignWorks::Impl::FinishIfStopped() {
    if (!Stopping() || !stopped || stoppedCalled) {
        return;
    }
    for (const auto& sign : signs) {
        if (sign->task || sign->opening) {
            return;
        }
    }
    stoppedCalled = true;
    // Saves still waiting on the pool end before the thread does (Join).
    work.reset();
    for (const auto& sign : signs) {
        sign->retryTimer.cancel();
        sign->idleTimer.cancel();
    }
    stopped();
}

} // namespace ledsign::serve
