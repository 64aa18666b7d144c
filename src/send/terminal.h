#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "link/one_shot_event.h"

namespace ledsign::send {

// What the program needs of the terminal, the command line and the process it was started
// from. One source file per platform (terminal_posix.cpp, terminal_win32.cpp).

// Makes sure standard input, output and error are open, onto the null device where they were
// closed, so nothing the program opens later (a port) can take their place and receive what
// is meant for them. False when that cannot be done: the program must not go on.
bool OpenMissingStandardStreams();

// The arguments after the program's name, as UTF-8.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes the terminal show the UTF-8 this program writes (a warning names the characters it
// dropped in their own script) while this object lives; on Windows the console's code pages
// are switched, and restored on every way out, Ctrl-C included.
class Utf8Console final {
public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;
};

// Raises the limit of files this process may have open to at least `needed`, as far as the
// system lets a process raise it itself: each port holds one for the whole run. Nothing on
// Windows, which has no such limit on handles.
void RaiseOpenFileLimit(std::size_t needed);

// Whether standard error is a terminal that can show the progress bar, which redraws its
// lines with the usual cursor controls.
bool StandardErrorShowsProgress();

// The width of the terminal on standard error in columns; 0 when it has none or says none.
std::size_t StandardErrorColumns();

// For the whole run: a write to a closed pipe or socket fails with its error instead of ending
// the program (SIGPIPE ignored), so a reader that went away gives the exit status of a failed
// write, and never a program killed with its ports still set up. Nothing on Windows.
void IgnoreBrokenPipes();

// While ports are open, the signals that end the program (SIGINT, SIGTERM, SIGHUP; on Windows
// Ctrl-C, Ctrl-Break and closing the console) only ask the downloads to stop, so every port
// is closed properly before the program ends with 128 + the signal's number. Caught from
// construction to destruction; meanwhile a change of the terminal's size (SIGWINCH) is noted.
// One object at a time.
class StopSignals final {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The number of the first stop signal that came; 0 while none has.
    const std::atomic<int>& Received() const;
    // Set once Received() is not 0, for waits that must end at once (a network port's
    // connect).
    const link::OneShotEvent& StopRequest() const { return m_stopRequest; }
    // Whether the terminal's size may have changed since the last call (a Windows console
    // gives no notice: always).
    bool TakeResize();

private:
    link::OneShotEvent m_stopRequest;
};

// A stop signal's name for messages: "SIGINT"; on Windows "Ctrl-C", "closing the console".
std::string StopSignalName(int signal);

} // namespace ledsign::send