#pragma once

#include <optional>
#include <string>

namespace ledsign::tools {

// The simulator's pseudo-terminal: the master is the sign's end of the line, the slave is what
// the editor opens. The simulator keeps a descriptor of the slave open itself, so the editor
// closing it never hangs the line up.
class PseudoTerminal final {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Makes the terminal, raw at 9600 baud 8N1 before anyone else can open it, its master
    // non-blocking; on failure gives the message.
    std::optional<std::string> Open();

    int Master() const { return m_master; }
    int Slave() const { return m_slave; }
    const std::string& SlavePath() const { return m_slavePath; }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

} // namespace ledsign::tools
