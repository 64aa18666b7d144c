#include "link/downloader.h"

#include <string>

namespace signlink {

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

bool Downloader::DownloadMessages() {
    if (!m_link.IsOpen()) {
        m_host.ShowMessage(kNoPortText);
        return false;
    }

    const auto slots = m_host.DownloadSlots();
    const signtext::BuildResult built = signtext::BuildDownloadFrames(slots, m_frames);
    if (!built.ok()) {
        m_host.ShowMessage(signtext::BuildFailureMessage(built));
        return false;
    }

    // Recorded before the first byte goes out: a download that then fails on the line still
    // leaves its messages in the history.
    m_host.RecordHistories();

    for (std::size_t n = 1; n <= m_frames.size(); ++n) {
        m_host.SetProgressText("Progress=" + std::to_string(n));
        if (!SendFrame(m_frames[n - 1].Bytes())) {
            return false; // the caption keeps showing the frame that failed
        }
    }
    m_host.SetProgressText(kProgressAtRest);
    m_host.ShowMessage(kDownloadOkText);
    return true;
}

bool Downloader::SendFrame(const std::span<const std::uint8_t> frame) {
    m_host.SetProgressMaximum(static_cast<int>(frame.size()));
    m_host.SetProgressPosition(0);
    // Idle chatter or leftovers of the previous frame must never pass for an echo.
    m_link.PurgeInput();

    int written = 0;
    for (const std::uint8_t sent : frame) {
        m_link.WriteByte(sent);
        m_host.SetProgressPosition(++written);
        if (!WaitForInput(1)) {
            m_host.ShowMessage(kResponseErrorText);
            return false;
        }
        std::uint8_t echo = 0;
        // A read that delivers nothing is a failed echo: a byte never read is never compared.
        if (m_link.ReadInput(std::span(&echo, 1)) != 1 || echo != sent) {
            m_host.ShowMessage(kResponseErrorText);
            return false;
        }
    }
    m_host.SetProgressPosition(0);
    return true;
}

bool Downloader::WaitForInput(const std::uint32_t needed) {
    // The echo is polled on a fixed pace, first look at once, then every 50 ms; the sign may
    // rely on that pace, so this is not turned into a blocking wait.
    std::uint8_t stalls = 0;
    std::uint32_t lastCount = 0;
    std::uint32_t count = m_link.InputCount();
    while (count < needed) {
        ++stalls;
        if (stalls > kMaxStallSleeps) {
            m_host.ShowMessage(kNoResponseText);
            return false;
        }
        // Input that is still trickling in restarts the count.
        if (count != lastCount) {
            lastCount = count;
            stalls = 0;
        }
        m_host.SleepStallPeriod();
        m_host.ProcessEvents();
        count = m_link.InputCount();
    }
    return true;
}

void Downloader::Timer1Timer() {
    // The timer is off during a download; a tick that still slips through the event
    // processing of the echo wait must not put a byte between the bytes of a frame.
    if (m_running || !m_link.IsOpen()) {
        return;
    }
    m_link.WriteByte(kIdleByte);
}

} // namespace signlink
