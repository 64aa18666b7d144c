#include "download/downloader.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <thread>

namespace ledsign::download {

namespace {

class Sleeper final : public QuietPeriodInPlace {
public:
    void SpendQuietPeriod() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(kStallSleepMs));
    }
};

// Idle echoes are read in chunks of this size, and at most this many chunks a look: a line
// that never stops sending cannot hold the reader.
constexpr std::size_t kIdleChunk = 64;
constexpr int kMaxIdleChunks = 64;

// Marks the engine busy for as long as a download lives, however it ends (a task destroyed
// while parked included).
class RunningMark final {
public:
    explicit RunningMark(bool& running) : m_running(running) { m_running = true; }
    ~RunningMark() { m_running = false; }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

private:
    bool& m_running;
};

} // namespace

QuietPeriodInPlace& SleepInPlace() {
    static Sleeper sleeper;
    return sleeper;
}

// One quiet period: spent right here in place (the download never parks), or parked with the
// driver until it is over.
struct Downloader::QuietPeriodAwaiter {
    Downloader& downloader;
    QuietPeriod period;
    PeriodEnd ending = PeriodEnd::TimeUp;

    bool await_ready() const {
        if (downloader.m_driver != nullptr) {
            return false;
        }
        // In place a period always runs its course: a fast wait returns early only with
        // input there.
        if (period.endsOnInput) {
            static_cast<void>(
                downloader.m_link.AwaitInput(std::chrono::milliseconds(kStallSleepMs)));
        } else {
            downloader.m_inPlace->SpendQuietPeriod();
        }
        return true;
    }
    void await_suspend(const std::coroutine_handle<> download) {
        downloader.m_driver->Park(period, ending, download);
    }
    PeriodEnd await_resume() const noexcept { return ending; }
};

Downloader::QuietPeriodAwaiter Downloader::Quiet(const bool continuesLast) {
    return {*this,
            QuietPeriod{.endsOnInput = m_pace == EchoPace::Fast, .continuesLast = continuesLast}};
}

DownloadOutcome Downloader::Download(const signtext::DownloadFrames& frames,
                                     DownloadObserver* const observer) {
    return RunToEnd(DownloadTask(frames, observer));
}

Task<DownloadOutcome> Downloader::DownloadTask(const signtext::DownloadFrames frames,
                                               DownloadObserver* const observer) {
    const RunningMark running(m_running);
    co_await AwaitIdleEchoes();

    DownloadOutcome outcome;
    for (std::size_t n = 1; n <= frames.size(); ++n) {
        outcome.frame = static_cast<int>(n);
        const std::span<const std::uint8_t> frame = frames[n - 1].Bytes();
        if (observer != nullptr) {
            observer->FrameStarted(outcome.frame, frame.size());
        }
        // Idle chatter or leftovers of the previous frame must never pass for an echo.
        m_link.PurgeInput();
        for (std::size_t at = 0; at < frame.size(); ++at) {
            const std::uint8_t sent = frame[at];
            m_link.WriteByte(sent);
            outcome.position = static_cast<int>(at + 1);
            outcome.sent = sent;
            if (observer != nullptr) {
                observer->ByteSent(at + 1);
            }

            // The echo wait, written out here rather than as a task of its own, so that a
            // byte costs no routine of its own. The steady pace looks at once and then after
            // every 50 ms; the fast pace's periods end on input, and a wake without any
            // (a Telnet command, a stale wake-up) goes on with the same period.
            std::uint8_t echo = 0;
            bool echoed = m_pace == EchoPace::Steady && LookForEcho(echo);
            PeriodEnd ending = PeriodEnd::TimeUp;
            for (int periods = 0; !echoed;) {
                // A line that has failed (a device gone, a server that closed) brings
                // nothing more: no quiet period is spent on it, only a last look.
                if (m_link.LineError()) {
                    echoed = LookForEcho(echo);
                    break;
                }
                const bool newPeriod = ending == PeriodEnd::TimeUp;
                if (newPeriod && ++periods > kMaxStallSleeps) {
                    break;
                }
                ending = co_await Quiet(!newPeriod);
                echoed = LookForEcho(echo);
            }
            if (!echoed) {
                outcome.kind = DownloadOutcome::Kind::NoResponse;
                outcome.lineError = m_link.LineError();
            } else if (echo != sent) {
                outcome.kind = DownloadOutcome::Kind::WrongEcho;
                outcome.received = echo;
            } else {
                continue;
            }
            if (observer != nullptr) {
                observer->Finished(outcome);
            }
            co_return outcome;
        }
        if (observer != nullptr) {
            observer->FrameEchoed(outcome.frame);
        }
    }
    outcome = {};
    if (observer != nullptr) {
        observer->Finished(outcome);
    }
    co_return outcome;
}

bool Downloader::LookForEcho(std::uint8_t& echo) {
    // One read is the look: it finds the echo or nothing, and a byte never read is never
    // compared.
    return m_link.ReadInput(std::span(&echo, 1)) == 1;
}

Task<void> Downloader::AwaitIdleEchoes() {
    // An idle byte sent just before the download may still have its echo on the way; arriving
    // after the purge of frame 1, it would pass for the echo of the header. Such echoes are
    // awaited as long as the stall rule allows (a sign that never sends them costs that wait
    // and nothing else), restarted while they trickle in; what is read here would have been
    // purged anyway.
    ForgetEchoesOfClosedPorts();
    if (m_idleEchoesOwed == 0) {
        co_return;
    }
    std::uint32_t arrived = ReadIdleEchoes();
    PeriodEnd ending = PeriodEnd::TimeUp;
    for (int periods = 0; m_idleEchoesOwed > 0 && !m_link.LineError();) {
        // Input ends a period, a wake without any does not.
        const bool newPeriod = ending == PeriodEnd::TimeUp || arrived > 0;
        if (newPeriod) {
            periods = arrived > 0 ? 0 : periods;
            if (++periods > kMaxStallSleeps) {
                break;
            }
        }
        ending = co_await Quiet(!newPeriod);
        arrived = ReadIdleEchoes();
    }
    m_idleEchoesOwed = 0;
}

void Downloader::ForgetEchoesOfClosedPorts() {
    // The echoes owed belong to the port they were sent to. Once it has been closed (for
    // another port, or for this one opened again) they are not this opening's to wait for:
    // one sent to another port never comes here at all.
    if (m_link.Openings() != m_idleEchoesOpening) {
        m_idleEchoesOpening = m_link.Openings();
        m_idleEchoesOwed = 0;
    }
}

std::uint32_t Downloader::ReadIdleEchoes() {
    // Echoes come back in order, so each idle byte read pays for the oldest one owed;
    // anything else (chatter) stands for no echo.
    std::uint32_t arrived = 0;
    std::array<std::uint8_t, kIdleChunk> buffer{};
    for (int chunk = 0; chunk < kMaxIdleChunks; ++chunk) {
        const std::size_t got = m_link.ReadInput(buffer);
        const auto echoes = static_cast<std::uint32_t>(std::count(
            buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got), kIdleByte));
        m_idleEchoesOwed -= std::min(m_idleEchoesOwed, echoes);
        arrived += static_cast<std::uint32_t>(got);
        // A read that did not fill its chunk was all there was.
        if (got < buffer.size()) {
            break;
        }
    }
    return arrived;
}

void Downloader::SendIdleByte() {
    if (m_running || !m_link.IsOpen()) {
        return;
    }
    ForgetEchoesOfClosedPorts();
    // Read on every tick, the echoes never pile up in the driver's queue between downloads:
    // a full queue would drop some, and the next download would wait a whole stall period
    // for echoes that can never come.
    ReadIdleEchoes();
    m_link.WriteByte(kIdleByte);
    ++m_idleEchoesOwed;
}

} // namespace ledsign::download
