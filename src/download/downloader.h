#pragma once

#include <array>
#include <coroutine>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "download/task.h"
#include "link/link.h"
#include "signtext/frames.h"

namespace ledsign::download {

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

// How the echo wait spends each quiet period of the stall rule. Either way the wait gives up
// after 20 periods of 50 ms in which no input came, restarted by input that trickles in.
enum class EchoPace {
    // One look at once, then one look after each 50 ms sleep. The sign may rely on this
    // pace, so the editor keeps it.
    Steady,
    // Wakes as soon as input arrives instead of finishing the sleep. Only for a caller that
    // asks for it.
    Fast,
};

// What a download came to, for a front end that reports it in its own words. The window
// shows its messages instead and ignores this.
struct DownloadOutcome {
    enum class Kind {
        Delivered,   // all four frames echoed
        NoPort,      // no port open: nothing built, recorded or sent
        TextRefused, // a slot cannot be sent: nothing recorded or sent (see `refused`)
        NoResponse,  // nothing (readable) came back for a byte within the stall rule
        WrongEcho,   // a byte came back changed
    };
    Kind kind = Kind::Delivered;
    signtext::BuildResult refused; // TextRefused: the slot and the character
    // NoResponse and WrongEcho: where the line stopped. The frame is also the slot, 1 to 4;
    // the position counts the frame's bytes from 1 (its header).
    int frame = 0;
    int position = 0;
    std::uint8_t sent = 0;
    std::uint8_t received = 0; // WrongEcho only

    bool ok() const { return kind == Kind::Delivered; }
};

// The outcome in plain words, one line without a full stop: "frame 2 byte 5 (0x41) was not
// echoed; the sign stopped answering". Where the line knows why no echo came, `whySilent`
// says it instead: "... was not echoed; connection closed by the server".
std::string DescribeOutcome(const DownloadOutcome& outcome, std::string_view whySilent = {});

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

// One quiet period of the echo wait's stall rule: 50 ms in which nobody looks at the input.
struct QuietPeriod {
    // At the fast pace while no input waits: the period ends early once input arrives (see
    // Link::AwaitInput). Otherwise its 50 ms pass in full.
    bool endsOnInput = false;
};

// Who spends the quiet periods of downloads that share one thread: an event loop
// (download_loop.h). A download given none spends each period in place, sleeping on its own
// thread, as the editor's does.
class QuietPeriodDriver {
public:
    virtual ~QuietPeriodDriver() = default;
    // The download parks here for `period`; `download` is to be resumed once it is over.
    virtual void Park(QuietPeriod period, std::coroutine_handle<> download) = 0;
};

// The Download command and the idle byte.
//
// The download is written once, as tasks (task.h) that wait only at the quiet periods of the
// echo wait. Without a driver they never park: DownloadMessages, SendFrame and WaitForInput
// run them straight through, sleeping in place, as the editor needs on its window's thread.
// With a driver, DownloadMessagesTask parks at every quiet period and the driver resumes it,
// so that one thread carries the downloads to many lines at once.
class Downloader final {
public:
    Downloader(link::Link& link, DownloadHost& host, EchoPace pace = EchoPace::Steady,
               QuietPeriodDriver* driver = nullptr)
        : m_link(link), m_host(host), m_pace(pace), m_driver(driver) {}

    // The Download button: window and idle timer off, download, both back on whatever happens.
    void Button1Click();
    // True after "Download OK!", false after any stop; LastOutcome() tells what happened.
    // These three run straight through: only for a downloader without a driver.
    bool DownloadMessages() { return RunToEnd(DownloadMessagesTask()); }
    bool SendFrame(std::span<const std::uint8_t> frame) { return RunToEnd(SendFrameTask(frame)); }
    bool WaitForInput(std::uint32_t needed) { return RunToEnd(WaitForInputTask(needed)); }
    // The idle timer's tick: one 0xAA, nothing read.
    void Timer1Timer();

    // DownloadMessages as a task that parks at every quiet period with the driver.
    Task<bool> DownloadMessagesTask();

    bool IsRunning() const { return m_running; }
    const DownloadOutcome& LastOutcome() const { return m_outcome; }

private:
    // `co_await QuietPeriodFor(waiting)`: one quiet period with `waiting` bytes of input there.
    struct QuietPeriodAwaiter;
    QuietPeriodAwaiter QuietPeriodFor(std::uint32_t waiting);
    void SpendInPlace(QuietPeriod period);

    Task<bool> SendFrameTask(std::span<const std::uint8_t> frame);
    Task<bool> WaitForInputTask(std::uint32_t needed);
    Task<void> AwaitIdleEchoes();
    void ForgetEchoesOfClosedPorts();
    std::uint32_t ReadIdleEchoes();
    bool FailFrame(DownloadOutcome::Kind kind, std::uint8_t received);

    link::Link& m_link;
    DownloadHost& m_host;
    EchoPace m_pace;
    QuietPeriodDriver* m_driver;
    signtext::DownloadFrames m_frames{};
    DownloadOutcome m_outcome;
    // Idle bytes written since the last download whose echo has not been read yet, all of
    // them to the port of the link's opening number `m_idleEchoesOpening`.
    std::uint32_t m_idleEchoesOwed = 0;
    std::uint32_t m_idleEchoesOpening = 0;
    bool m_running = false;
};

} // namespace ledsign::download