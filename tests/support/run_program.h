#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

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
};

// Runs `program` (a bare name is looked up on PATH) with `args`, standard input empty, until it
// ends (killed after `timeout`).
ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout = 60s, ErrorsTo errorsTo = ErrorsTo::Pipe);

} // namespace testsupport
