#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "link/link.h"
#include "signtext/frames.h"

namespace signlink {

// Operator messages of the download, UTF-8. "！" is the full-width exclamation mark U+FF01.
inline constexpr std::string_view kNoPortText = "COM no open,try again！";
inline constexpr std::string_view kNoResponseText = "No responsion,try again！";
inline constexpr std::string_view kResponseErrorText = "Responsion err,try again！";
inline constexpr std::string_view kDownloadOkText = "Download OK!";
inline constexpr std::string_view kProgressAtRest = "Progress";

inline constexpr std::uint8_t kIdleByte = 0xAA;
inline constexpr int kIdleIntervalMs = 500;
inline constexpr int kStallSleepMs = 50;
inline constexpr int kMaxStallSleeps = 20;

// What the download needs of the window.
class DownloadHost {
public:
    virtual ~DownloadHost() = default;
    // Slots 1 to 4 as the controls hold them now.
    virtual std::array<signtext::MessageSlot, signtext::kDownloadSlotCount> DownloadSlots() = 0;
    // Records all eight slots in the history lists.
    virtual void RecordHistories() = 0;
    // Sets the progress caption and repaints it at once.
    virtual void SetProgressText(std::string_view text) = 0;
    virtual void SetProgressMaximum(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    // A modal message with one OK button; returns once the operator has dismissed it.
    virtual void ShowMessage(std::string_view text) = 0;
    virtual void ProcessEvents() = 0;
    virtual void SetWindowEnabled(bool enabled) = 0;
    // Enabling restarts the idle interval from zero.
    virtual void SetIdleTimerEnabled(bool enabled) = 0;
    virtual void SleepStallPeriod() = 0; // 50 ms
};

// The Download command and the idle byte.
class Downloader final {
public:
    Downloader(Link& link, DownloadHost& host) : m_link(link), m_host(host) {}

    // The Download button: window and idle timer off, download, both back on whatever happens.
    void Button1Click();
    // True after "Download OK!", false after any stop.
    bool DownloadMessages();
    bool SendFrame(std::span<const std::uint8_t> frame);
    bool WaitForInput(std::uint32_t needed);
    // The idle timer's tick: one 0xAA, nothing read.
    void Timer1Timer();

    bool IsRunning() const { return m_running; }

private:
    Link& m_link;
    DownloadHost& m_host;
    signtext::DownloadFrames m_frames{};
    bool m_running = false;
};

} // namespace signlink
