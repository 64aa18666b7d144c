#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ledsign::test_support {

using namespace std::chrono_literals;

// What a program run to its end left behind.
struct ProgramRun {
    int status = -1; // exit status, or 128 + signal
    std::string output;
    std::string errors;
};

// Where the program's standard error goes.
enum class ErrorsTo {
    Pipe,     // read back as it is written
    Terminal, // a pseudo-terminal (TERM=xterm), read back from its other end; the kernel
              // turns each "\n" into "\r\n"
    Closed,   // nowhere: the program starts with descriptor 2 closed
    Gone,     // a pipe whose reader has already gone (as in `2>&1 | true`)
};

// How a program is started, beyond its arguments.
struct ProgramSetup {
    ErrorsTo errorsTo = ErrorsTo::Pipe;
    std::uint16_t terminalColumns = 0; // ErrorsTo::Terminal: its width; 0 leaves it unset
    // Standard output goes to this file (such as /dev/full) instead of a pipe.
    std::optional<std::filesystem::path> outputTo{};
    // Standard output is a pipe whose reader has already gone (as in `| true`).
    bool outputReaderGone = false;
    std::vector<std::string> unsetEnvironment{};
    std::vector<std::pair<std::string, std::string>> environment{};
};

// A program running as a child of the test, standard input empty. It is killed if it still
// runs when this object goes.
class StartedProgram final {
public:
    // `program`: a bare name is looked up on PATH.
    StartedProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const ProgramSetup& setup = {});
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    // Waits until standard error holds `needle`; false after `timeout` without it, or once the
    // program has closed it.
    bool WaitForErrors(std::string_view needle, std::chrono::milliseconds timeout = 10s);
    // The same for standard output.
    bool WaitForOutput(std::string_view needle, std::chrono::milliseconds timeout = 10s);
    const std::string& OutputSoFar() const { return m_run.output; }
    const std::string& ErrorsSoFar() const { return m_run.errors; }
    void Signal(int signal) const;
    pid_t Pid() const { return m_pid; }
    // Gives the terminal on standard error another width (and tells the program, as a
    // terminal tells the programs in it).
    void SetTerminalColumns(std::uint16_t columns) const;
    // Reads everything until the program ends (killed after `timeout`).
    ProgramRun Finish(std::chrono::milliseconds timeout = 60s);

private:
    bool ReadSome(int timeoutMs);
    bool WaitFor(const std::string& text, std::string_view needle,
                 std::chrono::milliseconds timeout);

    pid_t m_pid = -1;
    int m_outputFd = -1;
    int m_errorsFd = -1;
    ProgramRun m_run;
};

// Runs `program` (a bare name is looked up on PATH) with `args`, standard input empty, until it
// ends (killed after `timeout`).
ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout = 60s, ErrorsTo errorsTo = ErrorsTo::Pipe);

} // namespace ledsign::test_support