#include "send/port_sender.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "link/port_error.h"
#include "link/port_naming.h"
#include "link/serial_link.h"
#include "send/progress.h"

namespace signsend {

namespace fs = std::filesystem;

namespace {

using Slots = std::array<signtext::MessageSlot, signtext::kDownloadSlotCount>;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr std::size_t kMaxNameWidth = 20;

// What the download asks of a window, for one port on a terminal: the slots and the history
// are shared by all ports, the progress is this port's own, and the window's messages are
// left out: the outcome says the same in the sender's words.
class TerminalHost final : public signlink::DownloadHost {
public:
    TerminalHost(const Slots& slots, std::once_flag& recorded, const std::function<void()>& record,
                 PortProgress& progress)
        : m_slots(slots), m_recorded(recorded), m_record(record), m_progress(progress) {}

    Slots DownloadSlots() override { return m_slots; }
    void RecordHistories() override {
        // The first port records; any other that gets here meanwhile waits until it is done,
        // so the history is written before any port's first byte.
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
    void SleepStallPeriod() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(signlink::kStallSleepMs));
    }

private:
    const Slots& m_slots;
    std::once_flag& m_recorded;
    const std::function<void()>& m_record;
    PortProgress& m_progress;
};

int ExitCodeOf(const signlink::DownloadOutcome& outcome) {
    using Kind = signlink::DownloadOutcome::Kind;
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
    std::unique_ptr<signlink::SerialLink> link;
    std::unique_ptr<PortProgress> progress;
    PortOutcome outcome;
};

void Download(PortRun& run, const SendPlan& plan, std::once_flag& recorded,
              const std::function<void()>& record) {
    try {
        TerminalHost host(plan.slots, recorded, record, *run.progress);
        signlink::Downloader downloader(*run.link, host, plan.pace);
        const bool delivered = downloader.DownloadMessages();
        const signlink::DownloadOutcome& outcome = downloader.LastOutcome();
        run.outcome.exitCode = ExitCodeOf(outcome);
        run.outcome.line = run.name + ": " + signlink::DescribeOutcome(outcome);
        run.progress->Finished(delivered);
    } catch (const std::exception& error) {
        // Nothing is known of what the sign got.
        run.outcome.exitCode = kExitNoResponse;
        run.outcome.line = run.name + ": the download stopped: " + error.what();
        run.progress->Finished(false);
    }
    run.link->ClosePort();
}

std::vector<std::string> ProgressLines(const std::vector<PortRun>& runs) {
    std::size_t width = 0;
    for (const PortRun& run : runs) {
        width = std::max(width, std::min(run.name.size(), kMaxNameWidth));
    }
    std::vector<std::string> lines;
    for (const PortRun& run : runs) {
        if (run.progress) {
            lines.push_back(ProgressLine(run.name, width, run.progress->Read()));
        }
    }
    return lines;
}

} // namespace

std::string PortName(const PortChoice& port) {
    return port.number != 0 ? "com" + std::to_string(port.number) : port.device.string();
}

fs::path DeviceOf(const PortChoice& port, const fs::path& executableFolder) {
    return port.number != 0 ? signlink::DevicePathForPort(port.number, executableFolder)
                            : port.device;
}

std::optional<std::string> FindSharedDevice(const std::span<const PortChoice> ports,
                                            const fs::path& executableFolder) {
    // A device that exists is known by its file (through every link); one that does not
    // by its path with the links that do exist resolved, so two ways to the same missing
    // device still meet.
    const auto resolved = [&](const PortChoice& port) {
        std::error_code error;
        fs::path device = fs::weakly_canonical(DeviceOf(port, executableFolder), error);
        return error ? DeviceOf(port, executableFolder).lexically_normal() : device;
    };
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const fs::path first = DeviceOf(ports[i], executableFolder);
        for (std::size_t j = i + 1; j < ports.size(); ++j) {
            const fs::path second = DeviceOf(ports[j], executableFolder);
            std::error_code error;
            const bool same = fs::equivalent(first, second, error) ||
                              (error && resolved(ports[i]) == resolved(ports[j]));
            if (same) {
                return "ports '" + ports[i].spelling + "' and '" + ports[j].spelling +
                       "' lead to the same device " + resolved(ports[i]).string() +
                       "; give each sign once";
            }
        }
    }
    return std::nullopt;
}

std::vector<PortOutcome> SendToPorts(const SendPlan& plan, const std::function<void()>& record,
                                     Console& console) {
    signtext::DownloadFrames frames;
    std::size_t totalBytes = 0;
    if (signtext::BuildDownloadFrames(plan.slots, frames).ok()) {
        for (const signtext::DownloadFrame& frame : frames) {
            totalBytes += frame.Bytes().size();
        }
    }

    // Opened one after the other, before any sending, so a port that cannot be had is known
    // at once and costs the others nothing.
    std::vector<PortRun> runs(plan.ports.size());
    for (std::size_t i = 0; i < plan.ports.size(); ++i) {
        PortRun& run = runs[i];
        run.name = PortName(plan.ports[i]);
        run.outcome.name = run.name;
        run.link =
            std::make_unique<signlink::SerialLink>(plan.executableFolder, plan.lockFolder, nullptr);
        const PortChoice& port = plan.ports[i];
        if (port.number != 0) {
            run.link->OpenPort(port.number);
        } else {
            run.link->OpenDevice(port.device);
        }
        if (!run.link->IsOpen()) {
            run.outcome.exitCode = kExitPortError;
            run.outcome.line = run.link->LastPortError()
                                   ? signlink::DescribePortError(*run.link->LastPortError())
                                   : run.name + ": cannot be opened";
            continue;
        }
        run.progress = std::make_unique<PortProgress>(totalBytes);
    }

    std::once_flag recorded;
    std::mutex mutex;
    std::condition_variable allDone;
    std::size_t running = 0;
    std::vector<std::thread> threads;
    for (PortRun& run : runs) {
        if (!run.link->IsOpen()) {
            continue;
        }
        ++running;
        threads.emplace_back([&, runPointer = &run] {
            Download(*runPointer, plan, recorded, record);
            const std::lock_guard lock(mutex);
            --running;
            allDone.notify_all();
        });
    }
    if (console.ShowsProgress() && !threads.empty()) {
        std::unique_lock lock(mutex);
        while (running > 0) {
            lock.unlock();
            console.DrawProgress(ProgressLines(runs));
            lock.lock();
            allDone.wait_for(lock, kRedrawInterval, [&] { return running == 0; });
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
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

} // namespace signsend
