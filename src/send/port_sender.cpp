#include "send/port_sender.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "download/task.h"
#include "link/port_error.h"
#include "link/serial_link.h"
#include "send/port_runner.h"
#include "send/progress.h"
#include "send/terminal.h"

namespace ledsign::send {

namespace {

using Slots = std::array<signtext::MessageSlot, signtext::kDownloadSlotCount>;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr std::size_t kMaxNameWidth = 20;

// What the download asks of a window, for one port on a terminal: the slots and the history
// are shared by all ports, the progress is this port's own, and the window's messages are
// left out: the outcome says the same in the sender's words.
class TerminalHost final : public download::DownloadHost {
public:
    TerminalHost(const Slots& slots, std::once_flag& recorded, const std::function<void()>& record,
                 PortProgress& progress)
        : m_slots(slots), m_recorded(recorded), m_record(record), m_progress(progress) {}

    Slots DownloadSlots() override { return m_slots; }
    void RecordHistories() override {
        // The first port records; any other that gets here meanwhile (a port on another
        // thread) waits until it is done, so the history is written before any port's first
        // byte.
        std::call_once(m_recorded, [this] {
            if (m_record) {
                m_record();
            }
        });
    }
    void SetProgressText(std::string_view) override {}
    // The download sets the maximum once at the start of each frame.
    void SetProgressMaximum(const int maximum) override {
        m_progress.FrameStarted(static_cast<std::size_t>(std::max(maximum, 0)));
    }
    void SetProgressPosition(const int position) override {
        if (position > 0) {
            m_progress.ByteSent(static_cast<std::size_t>(position));
        }
    }
    void ShowMessage(std::string_view) override {}
    void ProcessEvents() override {}
    void SetWindowEnabled(bool) override {}
    void SetIdleTimerEnabled(bool) override {}
    // Only for a download that spends its quiet periods in place, on its own thread.
    void SleepStallPeriod() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(download::kStallSleepMs));
    }

private:
    const Slots& m_slots;
    std::once_flag& m_recorded;
    const std::function<void()>& m_record;
    PortProgress& m_progress;
};

// Thrown by a port's line when a stop signal has come: byte `index` of the whole download
// (from 0) has not gone out.
struct Stopped {
    std::size_t index = 0;
};

// A port's line that refuses the next byte once a stop signal has come, so the download
// stops after the byte in flight (whose echo is still awaited and checked).
class StoppableLink final : public link::ForwardingLink {
public:
    StoppableLink(link::Link& line, const std::atomic<int>* stop)
        : ForwardingLink(line), m_stop(stop) {}

    void WriteByte(const std::uint8_t byte) override {
        if (m_stop != nullptr && *m_stop != 0) {
            throw Stopped{m_written};
        }
        ForwardingLink::WriteByte(byte);
        ++m_written;
    }

private:
    const std::atomic<int>* m_stop;
    std::size_t m_written = 0;
};

// "com1: stopped by SIGINT before frame 2 byte 6 (0x41) went out": everything before that
// byte was sent and echoed.
PortOutcome StoppedOutcome(const std::string& name, const int signal, std::size_t index,
                           const signtext::DownloadFrames& frames) {
    std::string place = "after the last frame";
    for (std::size_t frame = 0; frame < frames.size(); ++frame) {
        const auto bytes = frames[frame].Bytes();
        if (index < bytes.size()) {
            char value[8];
            std::snprintf(value, sizeof value, "0x%02X", static_cast<unsigned>(bytes[index]));
            place = "before frame " + std::to_string(frame + 1) + " byte " +
                    std::to_string(index + 1) + " (" + value + ") went out";
            break;
        }
        index -= bytes.size();
    }
    return {.name = name,
            .exitCode = kExitSignalBase + signal,
            .line = name + ": stopped by " + StopSignalName(signal) + " " + place};
}

int ExitCodeOf(const download::DownloadOutcome& outcome) {
    using Kind = download::DownloadOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Delivered:
        return kExitOk;
    case Kind::NoPort:
        return kExitPortError;
    case Kind::TextRefused:
        return kExitTextRefused;
    case Kind::NoResponse:
        return kExitNoResponse;
    case Kind::WrongEcho:
        return kExitWrongEcho;
    }
    return kExitNoResponse;
}

// One port: its link, its progress and, once it runs, what it came to.
struct PortRun {
    std::string name;
    std::unique_ptr<link::SerialLink> link;
    std::unique_ptr<PortProgress> progress;
    PortOutcome outcome;
};

// The download to one port, whose quiet periods `driver` spends (none: in place), then the
// port closed.
download::Task<void> Download(PortRun& run, const SendPlan& plan,
                              const signtext::DownloadFrames& frames, std::once_flag& recorded,
                              const std::function<void()>& record,
                              download::QuietPeriodDriver* const driver) {
    try {
        TerminalHost host(plan.slots, recorded, record, *run.progress);
        StoppableLink line(*run.link, plan.stopSignal);
        download::Downloader downloader(line, host, plan.pace, driver);
        const bool delivered = co_await downloader.DownloadMessagesTask();
        const download::DownloadOutcome& outcome = downloader.LastOutcome();
        run.outcome.exitCode = ExitCodeOf(outcome);
        // A network server that closed the connection is why no echo came, not the sign.
        const std::optional<link::PortError> lineError = run.link->LineError();
        run.outcome.line = run.name + ": " +
                           download::DescribeOutcome(
                               outcome, lineError ? link::DescribePortErrorReason(*lineError) : "");
        run.progress->Finished(delivered);
    } catch (const Stopped& stopped) {
        run.outcome = StoppedOutcome(run.name, *plan.stopSignal, stopped.index, frames);
        run.progress->Finished(false);
    } catch (const std::exception& error) {
        // Nothing is known of what the sign got.
        run.outcome.exitCode = kExitNoResponse;
        run.outcome.line = run.name + ": the download stopped: " + error.what();
        run.progress->Finished(false);
    }
    run.link->ClosePort();
}

std::vector<std::string> ProgressLines(const std::vector<PortRun>& runs, const std::size_t columns,
                                       const std::size_t totalBytes) {
    std::size_t longest = 0;
    for (const PortRun& run : runs) {
        longest = std::max(longest, ShownWidth(run.name));
    }
    // The names share one column, so the bars line up; on a narrow terminal the names give
    // way first.
    std::size_t width = std::min(longest, kMaxNameWidth);
    if (columns != 0) {
        const std::size_t rest = ProgressWidthBeyondName(totalBytes);
        width = std::min(longest, columns > rest ? columns - 1 - rest : 0);
    }
    std::vector<std::string> lines;
    for (const PortRun& run : runs) {
        if (run.progress) {
            lines.push_back(ProgressLine(run.name, width, run.progress->Read(), columns));
        }
    }
    return lines;
}

} // namespace

std::vector<PortOutcome> SendToPorts(const SendPlan& plan, const std::function<void()>& record,
                                     Console& console) {
    signtext::DownloadFrames frames{};
    std::size_t totalBytes = 0;
    if (signtext::BuildDownloadFrames(plan.slots, frames).ok()) {
        for (const signtext::DownloadFrame& frame : frames) {
            totalBytes += frame.Bytes().size();
        }
    }

    std::vector<PortRun> runs(plan.ports.size());
    // Had before any port is opened, so a run without one opens nothing; declared after the
    // runs its downloads work on, so they end first however this is left.
    PortRunner runner;
    // Opened one after the other, before any sending, so a port that cannot be had is known
    // at once and costs the others nothing.
    for (std::size_t i = 0; i < plan.ports.size(); ++i) {
        PortRun& run = runs[i];
        run.name = PortName(plan.ports[i]);
        run.outcome.name = run.name;
        run.link =
            std::make_unique<link::SerialLink>(plan.executableFolder, plan.lockFolder, nullptr);
        const PortChoice& port = plan.ports[i];
        if (!port.url.empty()) {
            run.link->OpenUrl(port.url);
        } else if (port.number != 0) {
            run.link->OpenPort(port.number);
        } else {
            run.link->OpenDevice(port.device);
        }
        if (!run.link->IsOpen()) {
            run.outcome.exitCode = kExitPortError;
            run.outcome.line = run.link->LastPortError()
                                   ? link::DescribePortError(*run.link->LastPortError())
                                   : run.name + ": cannot be opened";
            continue;
        }
        run.progress = std::make_unique<PortProgress>(totalBytes);
    }

    std::once_flag recorded;
    for (PortRun& run : runs) {
        if (!run.link->IsOpen()) {
            continue;
        }
        if (plan.stopSignal != nullptr && *plan.stopSignal != 0) {
            run.outcome = StoppedOutcome(run.name, *plan.stopSignal, 0, frames);
            run.link->ClosePort();
            continue;
        }
        download::QuietPeriodDriver* const driver = runner.DriverFor(*run.link);
        if (const auto problem =
                runner.Add(Download(run, plan, frames, recorded, record, driver))) {
            run.outcome.exitCode = kExitInternalError;
            run.outcome.line =
                run.name + ": internal error: " + *problem + "; nothing was sent to it";
            run.progress.reset();
            run.link->ClosePort();
        }
    }
    std::function<void()> drawProgress;
    if (console.ShowsProgress()) {
        drawProgress = [&] {
            const std::size_t columns = plan.terminalColumns ? plan.terminalColumns() : 0;
            console.DrawProgress(ProgressLines(runs, columns, totalBytes));
        };
    }
    runner.Run(kRedrawInterval, drawProgress);
    console.ClearProgress();

    std::vector<PortOutcome> outcomes;
    for (PortRun& run : runs) {
        outcomes.push_back(std::move(run.outcome));
    }
    return outcomes;
}

int WorstExitCode(const std::span<const PortOutcome> outcomes) {
    int worst = kExitOk;
    for (const PortOutcome& outcome : outcomes) {
        worst = std::max(worst, outcome.exitCode);
    }
    return worst;
}

} // namespace ledsign::send