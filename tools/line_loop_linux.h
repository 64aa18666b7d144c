#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sign_simulator.h"

namespace ledsign::tools {

class ByteLog;

// How the line between the terminal and the sign behaves.
struct LineSettings {
    bool wire = false;                  // each echo only after its time on a 9600 baud 8N1 line
    std::chrono::milliseconds delay{0}; // every echo held back this much longer
    Faults faults;
};

// 10 bits (start, 8 data, stop) at 9600 baud.
inline constexpr auto kWireTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 9600);
// A download whose echo is withheld ends after this much silence on the line.
inline constexpr auto kBrokenDownloadSilence = std::chrono::milliseconds(200);
// How long a terminal that reports a hangup is left alone, so a dead line can't spin us.
inline constexpr auto kHangupPause = std::chrono::milliseconds(100);

// The line between the terminal and the simulated sign: reads what the editor sends, hands it
// to the sign and sends the sign's answers once their time on the line has come. `terminal`
// is the simulator's end of the line (a pseudo-terminal's master), non-blocking.
class LineLoop final {
public:
    using Reporter = std::function<void(const Response&)>;

    LineLoop(const LineSettings& settings, int terminal, ByteLog& log);

    // Told of every response of the sign, on the thread that runs the line.
    void SetReporter(Reporter reporter) { m_reporter = std::move(reporter); }
    using Clock = std::chrono::steady_clock;
    using Due = std::function<std::optional<Clock::time_point>()>;

    // Calls `handle` whenever `fd` is readable, between the line's own work, and also once the
    // time `due` gives (if it gives one) has come: for a watcher that has to look instead.
    void Watch(int fd, std::function<void()> handle, Due due = {});

    // Runs until one of `stopFds` becomes readable; gives the reason when waiting fails.
    std::optional<std::string> Run(std::span<const int> stopFds);

    // The idle bytes since they were last reported, as the report line.
    std::string IdleLine() { return m_sign.IdleLine(); }

private:
    struct Pending {
        Clock::time_point due;
        std::uint8_t byte;
    };
    struct Watched {
        int fd;
        std::function<void()> handle;
        Due due;
    };

    std::optional<Clock::time_point> NextWake(Clock::time_point now) const;
    void Receive(short events);
    void Report(const Response& response);
    void Schedule(Clock::time_point received, const std::vector<std::uint8_t>& bytes);
    void SendDue(Clock::time_point now);

    LineSettings m_settings;
    int m_terminal;
    ByteLog& m_log;
    SignSimulator m_sign;
    Reporter m_reporter;
    std::vector<Watched> m_watched;
    std::deque<Pending> m_pending;
    std::optional<Clock::time_point> m_lastDue;
    Clock::time_point m_lastArrival{};
    Clock::time_point m_lastActivity = Clock::now();
    Clock::time_point m_pausedUntil{};
};

} // namespace ledsign::tools
