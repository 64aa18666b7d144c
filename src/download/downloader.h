#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "download/quiet_period.h"
#include "download/task.h"
#include "link/link.h"
#include "link/port_error.h"
#include "signtext/frames.h"

namespace ledsign::download {

inline constexpr std::uint8_t kIdleByte = 0xAA;
inline constexpr int kIdleIntervalMs = 500;

// How the echo wait spends each quiet period of the stall rule. Either way the wait gives up
// on a byte after 20 periods of 50 ms in which its echo did not come.
enum class EchoPace {
    // One look at once, then one look after each 50 ms period. The sign may rely on this
    // pace, so the editor keeps it.
    Steady,
    // Each period ends as soon as input arrives, and that wake is the look; there is no look
    // at once, since no echo is back the moment its byte has gone. Only for a caller that
    // asks for it.
    Fast,
};

// What a download came to: every frame echoed, or where and how the line stopped.
struct DownloadOutcome {
    enum class Kind {
        Delivered,  // all four frames echoed byte for byte
        NoResponse, // no echo came for a byte within the stall rule, or the line failed
        WrongEcho,  // a byte came back changed
    };
    Kind kind = Kind::Delivered;
    // NoResponse and WrongEcho: the frame (also the slot, 1 to 4) and the byte within it
    // (from 1, its header) that was sent last, and what came back for it (WrongEcho only).
    // Every byte before it was echoed; nothing after it went out.
    int frame = 0;
    int position = 0;
    std::uint8_t sent = 0;
    std::uint8_t received = 0;
    // NoResponse: why the line went silent, where it knows (a network server that closed the
    // connection, a serial device that failed); none for a sign that just stopped answering.
    // A line that knows ends the echo wait at once, without the stall rule's periods.
    std::optional<link::PortError> lineError;

    bool ok() const { return kind == Kind::Delivered; }
};

// What a download tells as it goes. Every method does nothing unless overridden, so a caller
// takes only what it shows: the editor its progress bar, ledsign-send its progress lines, a
// service its job's state. Called on the download's thread, between its bytes; what one of
// them throws ends the download and reaches its caller.
class DownloadObserver {
public:
    virtual ~DownloadObserver() = default;
    // Frame `frame` (1 to 4) of `bytes` bytes starts; nothing of it has gone out yet.
    virtual void FrameStarted([[maybe_unused]] int frame, [[maybe_unused]] std::size_t bytes) {}
    // Byte `position` (from 1) of the current frame has gone out; its echo is awaited next.
    virtual void ByteSent([[maybe_unused]] std::size_t position) {}
    // Every byte of frame `frame` came back as sent.
    virtual void FrameEchoed([[maybe_unused]] int frame) {}
    // The download is over, as its task returns. Not called for one ended by an exception.
    virtual void Finished([[maybe_unused]] const DownloadOutcome& outcome) {}
};

// The download engine of one line: the four frames of a download out byte by byte, each
// echo checked before the next byte goes, and between downloads the idle byte. Nothing of a
// window or an operator: it neither checks that a port is open nor builds or records the
// frames (its callers do that first: port check, build, record, then the download), and
// it says nothing in words; what happened is its outcome and the observer's calls.
//
// A download:
// - waits first, by the stall rule, for the echoes still owed for idle bytes sent to this
//   opening of the port (Link::Openings), so that one arriving late never passes for the echo
//   of the first header; what it reads then is thrown away;
// - then, for each frame: purges the line's input, and sends its bytes one at a time, each
//   only once the previous one has come back unchanged. A byte is never sent twice; the
//   download stops at the first byte whose echo does not come (NoResponse) or comes back
//   changed (WrongEcho);
// - waits only at the quiet periods of the stall rule (quiet_period.h): a look at the line is
//   a read of the echo; without it, a quiet period, then another look.
//
// Who spends the quiet periods is fixed when the engine is made:
// - in place, on the caller's thread: a QuietPeriodInPlace (by default SleepInPlace) spends
//   each steady period, and at the fast pace the download waits on the line itself. The
//   download then never parks and runs straight through (Download), as the editor runs it on
//   its window's thread and ledsign-send on Windows in a thread per port;
// - parked: with a QuietPeriodDriver (an event loop's), DownloadTask parks at each period
//   and the driver resumes it, so one thread carries the downloads to many lines at once.
//
// The idle byte (SendIdleByte) keeps the sign's line awake between downloads, every 500 ms:
// each call first reads what came back since the last one, so at most about one echo is ever
// owed, however long the line stays idle. One engine serves one line, from one thread; a
// program with many lines makes one for each.
class Downloader final {
public:
    // An engine whose downloads run straight through, spending their steady periods in
    // `inPlace`.
    explicit Downloader(link::Link& line, EchoPace pace = EchoPace::Steady,
                        QuietPeriodInPlace& inPlace = SleepInPlace())
        : m_link(line), m_pace(pace), m_inPlace(&inPlace) {}
    // An engine whose downloads park at every quiet period with `driver`.
    Downloader(link::Link& line, EchoPace pace, QuietPeriodDriver& driver)
        : m_link(line), m_pace(pace), m_driver(&driver) {}
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // One download of `frames`, run straight through (an engine without a driver only).
    // `observer`, when given, hears how it goes.
    DownloadOutcome Download(const signtext::DownloadFrames& frames,
                             DownloadObserver* observer = nullptr);
    // The same as a task (task.h) that parks at every quiet period with the driver, or never
    // without one. The frames are its own copy; `observer` must outlive the task.
    Task<DownloadOutcome> DownloadTask(signtext::DownloadFrames frames,
                                       DownloadObserver* observer = nullptr);

    // The idle byte: what has come back since the last one is read, then one 0xAA goes out.
    // Nothing without an open port, and nothing while a download runs (a tick that slips in
    // through the window's events during an echo wait must not put a byte between the bytes
    // of a frame).
    void SendIdleByte();

    // From the start of a download to its end, also while it is parked.
    bool IsRunning() const { return m_running; }
    // Idle bytes sent to the open port whose echo has not been read yet.
    std::uint32_t IdleEchoesOwed() const { return m_idleEchoesOwed; }

private:
    struct QuietPeriodAwaiter;
    QuietPeriodAwaiter Quiet(bool continuesLast);

    Task<void> AwaitIdleEchoes();
    void ForgetEchoesOfClosedPorts();
    std::uint32_t ReadIdleEchoes();
    bool LookForEcho(std::uint8_t& echo);

    link::Link& m_link;
    EchoPace m_pace;
    QuietPeriodInPlace* m_inPlace = nullptr;
    QuietPeriodDriver* m_driver = nullptr;
    // Idle bytes written whose echo has not been read yet, all of them to the port of the
    // link's opening number `m_idleEchoesOpening`.
    std::uint32_t m_idleEchoesOwed = 0;
    std::uint32_t m_idleEchoesOpening = 0;
    bool m_running = false;
};

} // namespace ledsign::download
