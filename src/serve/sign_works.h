#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "serve/sign_board.h"

namespace ledsign::serve {

// Where the ports are and how they are locked, for every sign alike.
struct LineSettings {
    static constexpr std::chrono::milliseconds kRetryInterval{5000};

    std::filesystem::path portFolder; // where COM1 to COM4 are looked for
    std::filesystem::path lockFolder; // the UUCP lock files; empty for none
    // How long a port that cannot be had, or whose line failed, waits for its next try.
    std::chrono::milliseconds retryInterval = kRetryInterval;
};

// The signs' lines, on a thread of their own: each port held open with the idle byte every
// 500 ms between downloads, the jobs of the board downloaded as the editor downloads (on the
// download's own code, each at its sign's pace), a port that cannot be had tried again every few
// seconds. A port whose line fails while it is held (a device unplugged, a server that closed
// the connection) is let go and tried again the same way. The idle byte's echoes and the
// download's tell whether the sign answers. The thread runs nothing but the lines, so no amount
// of HTTP traffic delays an idle byte or an echo check; opening ports (a network port may take
// seconds) and saving histories run on a small pool beside it, so one slow port or disk holds up
// no other sign.
class SignWorks final : public JobRunner {
public:
    SignWorks(SignBoard& board, LineSettings settings);
    ~SignWorks() override;
    SignWorks(const SignWorks&) = delete;
    SignWorks& operator=(const SignWorks&) = delete;

    // Opens every sign's port and starts the thread, with real-time scheduling where the
    // system allows it.
    void Start();
    bool RunsInRealTime() const;
    // Stops every download before its next byte (the byte on its way is still checked), ends
    // the jobs that waited as stopped, lets go of every port and lock, and calls `done` (on the
    // lines' thread) once all that is over. `signal` names the reason in the jobs' details.
    void Stop(int signal, std::function<void()> done);
    // Waits for the thread to end (after Stop).
    void Join();

    void JobQueued(std::size_t index) override;
    // A job's download waits, before its outcome is told, for the save of its own record to
    // end, so the outcome says whether the history holds it.
    void SaveHistory(std::size_t index, history::HistoryStore store, std::filesystem::path folder,
                     std::optional<std::uint64_t> job) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Makes the calling thread (the HTTP side) give way to the lines' thread where both want the
// processor, for lines that do not run in real time: on Linux a niceness 5 higher for this
// thread alone; nothing elsewhere.
void LetTheLinesGoFirst();

} // namespace ledsign::serve
