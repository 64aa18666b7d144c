#include "send/port_sender.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "download/stoppable_link.h"
#include "download/task.h"
#include "link/port_choice.h"
#include "link/port_error.h"
#include "link/serial_link.h"
#include "send/outcome_text.h"
#include "send/port_opening.h"
#include "send/port_runner.h"
#include "send/progress.h"
#include "send/terminal.h"

namespace ledsign::send {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr std::size_t kMaxNameWidth = 20;

// A port's progress line follows its download.
class ProgressObserver final : public download::DownloadObserver {
public:
    explicit ProgressObserver(PortProgress& progress) : m_progress(progress) {}

    void FrameStarted(int, const std::size_t bytes) override { m_progress.FrameStarted(bytes); }
    void ByteSent(const std::size_t position) override { m_progress.ByteSent(position); }
    void Finished(const download::DownloadOutcome& outcome) override {
        m_progress.Finished(outcome.ok());
    }

private:
    PortProgress& m_progress;
};

// "com1: stopped by SIGINT before frame 2 byte 6 (0x41) went out": everything before that
// byte was sent and echoed.
PortOutcome StoppedOutcome(const std::string& name, const int signal, const std::size_t index,
                           const signtext::DownloadFrames& frames) {
    return {.name = name,
            .exitCode = kExitSignalBase + signal,
            .line = name + ": " +
                    DescribeStop(StopSignalName(signal), download::PlaceOfByte(frames, index))};
}

int ExitCodeOf(const download::DownloadOutcome& outcome) {
    using Kind = download::DownloadOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Delivered:
        return kExitOk;
    case Kind::NoResponse:
        return kExitNoResponse;
    case Kind::WrongEcho:
        return kExitWrongEcho;
    }
    return kExitNoResponse;
}

// One port: its link, its progress (only where it is shown) and, once it runs, what it came
// to.
struct PortRun {
    std::string name;
    std::unique_ptr<link::SerialLink> link;
    std::unique_ptr<PortProgress> progress;
    PortOutcome outcome;
};

// The download of `frames` to one port, whose quiet periods `driver` spends (none: slept in
// place), then the port closed.
download::Task<void> Download(PortRun& run, const SendPlan& plan,
                              const signtext::DownloadFrames& frames,
                              download::QuietPeriodDriver* const driver) {
    try {
        download::StoppableLink line(*run.link, plan.stopSignal);
        line.DownloadStarts();
        std::optional<ProgressObserver> observer;
        if (run.progress) {
            observer.emplace(*run.progress);
        }
        std::optional<download::Downloader> downloader;
        if (driver != nullptr) {
            downloader.emplace(line, plan.pace, *driver);
        } else {
            downloader.emplace(line, plan.pace);
        }
        const download::DownloadOutcome outcome =
            co_await downloader->DownloadTask(frames, observer ? &*observer : nullptr);
        run.outcome.exitCode = ExitCodeOf(outcome);
        run.outcome.line = run.name + ": " + DescribeOutcome(outcome);
    } catch (const download::DownloadStopped& stopped) {
        run.outcome = StoppedOutcome(run.name, *plan.stopSignal, stopped.index, frames);
        if (run.progress) {
            run.progress->Finished(false);
        }
    } catch (const std::exception& error) {
        // Nothing is known of what the sign got.
        run.outcome.exitCode = kExitNoResponse;
        run.outcome.line = run.name + ": the download stopped: " + error.what();
        if (run.progress) {
            run.progress->Finished(false);
        }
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
    const signtext::BuildResult built = signtext::BuildDownloadFrames(plan.slots, frames);
    std::size_t totalBytes = 0;
    for (const signtext::DownloadFrame& frame : frames) {
        totalBytes += frame.Bytes().size();
    }

    std::vector<PortRun> runs(plan.ports.size());
    // Had before any port is opened, so a run without one opens nothing; declared after the
    // runs its downloads work on, so they end first however this is left.
    PortRunner runner;
    // Opened all at the same time, before any sending, so a port that cannot be had is known
    // at once and costs the others nothing, and servers that never answer cost one connect
    // limit between them.
    std::vector<PortOpening> openings;
    for (std::size_t i = 0; i < plan.ports.size(); ++i) {
        PortRun& run = runs[i];
        run.name = link::PortName(plan.ports[i]);
        run.outcome.name = run.name;
        run.link =
            std::make_unique<link::SerialLink>(plan.executableFolder, plan.lockFolder, nullptr);
        run.link->SetStopRequest(plan.stopRequest);
        openings.push_back({.port = &plan.ports[i], .link = run.link.get()});
    }
    OpenAtOnce(openings, plan.executableFolder);
    std::vector<PortRun*> opened;
    for (PortRun& run : runs) {
        if (run.link->IsOpen()) {
            opened.push_back(&run);
            continue;
        }
        std::optional<link::PortError> error = run.link->LastPortError();
        run.outcome.exitCode = kExitPortError;
        if (error && error->reason == link::PortError::Reason::Stopped &&
            plan.stopSignal != nullptr && *plan.stopSignal != 0) {
            // "stopped by SIGINT while connecting": nothing was sent to it.
            error->detail = StopSignalName(*plan.stopSignal);
            run.outcome.exitCode = kExitSignalBase + *plan.stopSignal;
        }
        run.outcome.line =
            error ? link::DescribePortError(*error) : run.name + ": cannot be opened";
    }

    const auto stopSignal = [&plan] {
        return plan.stopSignal != nullptr ? plan.stopSignal->load() : 0;
    };
    if (!built.ok()) {
        for (PortRun* const run : opened) {
            run->outcome.exitCode = kExitTextRefused;
            run->outcome.line = run->name + ": " + DescribeRefusal(built);
            run->link->ClosePort();
        }
        opened.clear();
    }
    // Recorded once, before the first byte goes out on any port, as the editor records before
    // it sends; a run in which no port opened records nothing.
    if (!opened.empty() && stopSignal() == 0 && record) {
        record();
    }
    for (PortRun* const run : opened) {
        if (const int signal = stopSignal(); signal != 0) {
            run->outcome = StoppedOutcome(run->name, signal, 0, frames);
            run->link->ClosePort();
            continue;
        }
        // Kept only where it is shown: a download nobody watches does no work for it.
        if (console.ShowsProgress()) {
            run->progress = std::make_unique<PortProgress>(totalBytes);
        }
        download::QuietPeriodDriver* const driver = runner.DriverFor(*run->link);
        if (const auto problem = runner.Add(Download(*run, plan, frames, driver))) {
            run->outcome.exitCode = kExitInternalError;
            run->outcome.line =
                run->name + ": internal error: " + *problem + "; nothing was sent to it";
            run->progress.reset();
            run->link->ClosePort();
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