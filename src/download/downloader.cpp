#include "download/downloader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace ledsign::download {

namespace {

std::string Hex(const std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
    return text;
}

std::string Place(const DownloadOutcome& outcome) {
    return "frame " + std::to_string(outcome.frame) + " byte " + std::to_string(outcome.position) +
           " (" + Hex(outcome.sent) + ")";
}

} // namespace

std::string DescribeOutcome(const DownloadOutcome& outcome, const std::string_view whySilent) {
    using Kind = DownloadOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Delivered:
        return "all four messages delivered";
    case Kind::NoPort:
        return "no port is open";
    case Kind::TextRefused: {
        const std::string slot = "message " + std::to_string(outcome.refused.failedSlot);
        if (outcome.refused.status == signtext::BuildStatus::TooLong) {
            return slot + " is longer than " + std::to_string(signtext::kMaxMessageLength) +
                   " characters";
        }
        const auto code = static_cast<std::uint8_t>(outcome.refused.offending);
        std::string character = Hex(code);
        if (code >= 0x20 && code < 0x7F) {
            character = {'\'', outcome.refused.offending, '\''};
        }
        return slot + " holds " + character + ", which the sign cannot show";
    }
    case Kind::NoResponse:
        return Place(outcome) + " was not echoed; " +
               (whySilent.empty() ? "the sign stopped answering" : std::string(whySilent));
    case Kind::WrongEcho:
        return Place(outcome) + " came back as " + Hex(outcome.received);
    }
    return "unknown outcome";
}

void Downloader::Button1Click() {
    // Whatever happens inside, the operator must get the window and the idle byte back; an
    // error from the window itself still travels on to the application's error box.
    const auto backToRest = [this] {
        m_host.SetIdleTimerEnabled(true);
        m_host.SetWindowEnabled(true);
        m_running = false;
    };
    m_running = true;
    try {
        m_host.SetWindowEnabled(false);
        m_host.SetIdleTimerEnabled(false);
        DownloadMessages();
    } catch (...) {
        backToRest();
        throw;
    }
    backToRest();
}

// The quiet period: spent right here when no driver is given (the download never parks), else
// the download parks with the driver until the period is over.
struct Downloader::QuietPeriodAwaiter {
    Downloader& downloader;
    QuietPeriod period;

    bool await_ready() const {
        if (downloader.m_driver != nullptr) {
            return false;
        }
        downloader.SpendInPlace(period);
        return true;
    }
    void await_suspend(const std::coroutine_handle<> download) const {
        downloader.m_driver->Park(period, download);
    }
    void await_resume() const noexcept {}
};

Task<bool> Downloader::DownloadMessagesTask() {
    m_outcome = {};
    if (!m_link.IsOpen()) {
        m_outcome.kind = DownloadOutcome::Kind::NoPort;
        m_host.ShowMessage(kNoPortText);
        co_return false;
    }

    const auto slots = m_host.DownloadSlots();
    const signtext::BuildResult built = signtext::BuildDownloadFrames(slots, m_frames);
    if (!built.ok()) {
        m_outcome.kind = DownloadOutcome::Kind::TextRefused;
        m_outcome.refused = built;
        m_host.ShowMessage(signtext::BuildFailureMessage(built));
        co_return false;
    }

    // Recorded before the first byte goes out: a download that then fails on the line still
    // leaves its messages in the history.
    m_host.RecordHistories();

    co_await AwaitIdleEchoes();
    for (std::size_t n = 1; n <= m_frames.size(); ++n) {
        m_outcome.frame = static_cast<int>(n);
        m_host.SetProgressText("Progress=" + std::to_string(n));
        const bool sent = co_await SendFrameTask(m_frames[n - 1].Bytes());
        if (!sent) {
            co_return false; // the caption keeps showing the frame that failed
        }
    }
    m_outcome = {};
    m_host.SetProgressText(kProgressAtRest);
    m_host.ShowMessage(kDownloadOkText);
    co_return true;
}

Task<bool> Downloader::SendFrameTask(const std::span<const std::uint8_t> frame) {
    m_host.SetProgressMaximum(static_cast<int>(frame.size()));
    m_host.SetProgressPosition(0);
    // Idle chatter or leftovers of the previous frame must never pass for an echo.
    m_link.PurgeInput();

    int written = 0;
    for (const std::uint8_t sent : frame) {
        m_link.WriteByte(sent);
        m_host.SetProgressPosition(++written);
        m_outcome.position = written;
        m_outcome.sent = sent;
        const bool echoed = co_await WaitForInputTask(1);
        if (!echoed) {
            co_return FailFrame(DownloadOutcome::Kind::NoResponse, 0);
        }
        std::uint8_t echo = 0;
        // A read that delivers nothing is a failed echo: a byte never read is never compared.
        if (m_link.ReadInput(std::span(&echo, 1)) != 1) {
            co_return FailFrame(DownloadOutcome::Kind::NoResponse, 0);
        }
        if (echo != sent) {
            co_return FailFrame(DownloadOutcome::Kind::WrongEcho, echo);
        }
    }
    m_host.SetProgressPosition(0);
    co_return true;
}

bool Downloader::FailFrame(const DownloadOutcome::Kind kind, const std::uint8_t received) {
    m_outcome.kind = kind;
    m_outcome.received = received;
    m_host.ShowMessage(kResponseErrorText);
    return false;
}

Task<bool> Downloader::WaitForInputTask(const std::uint32_t needed) {
    // The echo is polled on a fixed pace, first look at once, then every 50 ms; the sign may
    // rely on that pace, so the editor never turns this into a blocking wait.
    std::uint8_t stalls = 0;
    std::uint32_t lastCount = 0;
    std::uint32_t count = m_link.InputCount();
    while (count < needed) {
        ++stalls;
        if (stalls > kMaxStallSleeps) {
            m_host.ShowMessage(kNoResponseText);
            co_return false;
        }
        // Input that is still trickling in restarts the count.
        if (count != lastCount) {
            lastCount = count;
            stalls = 0;
        }
        co_await QuietPeriodFor(count);
        m_host.ProcessEvents();
        count = m_link.InputCount();
    }
    co_return true;
}

Downloader::QuietPeriodAwaiter Downloader::QuietPeriodFor(const std::uint32_t waiting) {
    // Waking on input only helps while nothing is waiting: with bytes already there the
    // wake would come at once, again and again, so that case keeps the sleep.
    return {*this, QuietPeriod{.endsOnInput = m_pace == EchoPace::Fast && waiting == 0}};
}

void Downloader::SpendInPlace(const QuietPeriod period) {
    if (period.endsOnInput) {
        static_cast<void>(m_link.AwaitInput(std::chrono::milliseconds(kStallSleepMs)));
    } else {
        m_host.SleepStallPeriod();
    }
}

Task<void> Downloader::AwaitIdleEchoes() {
    // An idle byte sent just before "Download" may still have its echo on the way; arriving
    // after the purge of frame 1, it would pass for the echo of the header. Such echoes are
    // awaited as long as the stall rule allows (a sign that never sends them costs that wait
    // and nothing else); what is read here would have been purged anyway.
    ForgetEchoesOfClosedPorts();
    std::uint8_t stalls = 0;
    while (m_idleEchoesOwed > 0) {
        const std::uint32_t arrived = ReadIdleEchoes();
        if (m_idleEchoesOwed == 0) {
            break;
        }
        ++stalls;
        if (stalls > kMaxStallSleeps) {
            break;
        }
        if (arrived > 0) {
            stalls = 0;
        }
        co_await QuietPeriodFor(0);
        m_host.ProcessEvents();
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
    std::uint32_t waiting = m_link.InputCount();
    std::uint32_t arrived = 0;
    std::array<std::uint8_t, 64> buffer{};
    while (waiting > 0) {
        const std::size_t wanted = std::min<std::size_t>(waiting, buffer.size());
        const std::size_t got = m_link.ReadInput(std::span(buffer).first(wanted));
        if (got == 0) {
            break;
        }
        arrived += static_cast<std::uint32_t>(got);
        waiting -= std::min<std::uint32_t>(waiting, static_cast<std::uint32_t>(got));
        const auto echoes = static_cast<std::uint32_t>(std::count(
            buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got), kIdleByte));
        m_idleEchoesOwed -= std::min(m_idleEchoesOwed, echoes);
    }
    return arrived;
}

void Downloader::Timer1Timer() {
    // The timer is off during a download; a tick that still slips through the event
    // processing of the echo wait must not put a byte between the bytes of a frame.
    if (m_running || !m_link.IsOpen()) {
        return;
    }
    ForgetEchoesOfClosedPorts();
    m_link.WriteByte(kIdleByte);
    ++m_idleEchoesOwed;
}

} // namespace ledsign::download