#pragma once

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
// simulator's own descriptor.
class ExclusiveUseReturner final {
public:
    ExclusiveUseReturner() = default;
    ~ExclusiveUseReturner();
    ExclusiveUseReturner(const ExclusiveUseReturner&) = delete;
    ExclusiveUseReturner& operator=(const ExclusiveUseReturner&) = delete;

    // Starts watching the terminal at `path`, of which `terminal` is the simulator's own
    // descriptor; on failure gives the message.
    std::optional<std::string> Watch(const std::string& path, int terminal);
    // What to wait on for readability; -1 before Watch.
    int Fd() const { return m_watch; }
    // Reads what happened; after a close, clears the flag if nobody else holds the terminal.
    void Handle();

private:
    bool OthersHoldTheTerminal() const;

    std::string m_path;
    int m_terminal = -1;
    int m_watch = -1;
};

} // namespace ledsign::tools