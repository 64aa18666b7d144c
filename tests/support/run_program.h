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

// Runs `program` (a bare name is looked up on PATH) with `args`, standard input empty, until it
// ends (killed after `timeout`).
ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout = 60s);

} // namespace testsupport
