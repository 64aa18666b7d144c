#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace ledsign::tools {

// Gives the simulator's terminal back once its user has gone, however that user ended.
//
// A serial program sets the terminal's exclusive-use flag (TIOCEXCL) while it holds the port,
// so that no other program (root apart) can open it, and clears it when it closes the port.
// The flag belongs to the terminal, and the simulator's own descriptor keeps the terminal alive:
// a program that was killed, or that never cleared the flag, would lock everyone but root out
// until the simulator ends. So every close of the terminal's device node is watched (inotify),
// and when nobody else has the terminal open any more the flag is cleared through the
// simulator's own descriptor. Where the system gives this user no more inotify instances or
// watches, the terminal is looked at every kLookInterval instead.
class ExclusiveUseReturner final {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kLookInterval{1};

    ExclusiveUseReturner() = default;
    ~ExclusiveUseReturner();
    ExclusiveUseReturner(const ExclusiveUseReturner&) = delete;
    ExclusiveUseReturner& operator=(const ExclusiveUseReturner&) = delete;

    // Starts watching the terminal at `path`, of which `terminal` is the simulator's own
    // descriptor. Gives a message when it cannot: a failure, or, when Looking() is true, a
    // warning that names the system's limit that was reached and says it looks instead.
    std::optional<std::string> Watch(const std::string& path, int terminal);
    bool Looking() const { return m_looking; }
    // What to wait on for readability; -1 before Watch and while looking.
    int Fd() const { return m_watch; }
    // While looking: when Handle is due; nothing otherwise.
    std::optional<Clock::time_point> NextLook() const;
    // Reads what happened (or, while looking, takes its look); after a close, clears the flag
    // if nobody else holds the terminal.
    void Handle();

private:
    bool OthersHoldTheTerminal() const;
    // Looks instead of watching, because of the system's limit `setting`; the warning.
    std::string LookInstead(const char* setting);

    std::string m_path;
    int m_terminal = -1;
    int m_watch = -1;
    bool m_looking = false;
    Clock::time_point m_nextLook{};
};

} // namespace ledsign::tools