#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "line_loop_linux.h"

namespace ledsign::tools {

inline constexpr int kSimExitFailure = 1;
inline constexpr int kSimExitBadUsage = 2;

enum class SimAction {
    Run,
    Help,
    Version,
};

struct SimOptions {
    std::filesystem::path link; // empty: COM1 in the folder of the ports
    bool show = false;
    LineSettings line;
    std::optional<std::filesystem::path> log;
};

struct SimCommandLine {
    SimAction action = SimAction::Run;
    SimOptions options;
    std::optional<std::string> usageError; // set: nothing else of the result counts
};

// Parses ledsign-sim's command line (argv[0] is the program's name) with CLI11: long options
// only, each value after '=' or as the next argument; the last of an option given twice counts.
SimCommandLine ParseSimCommandLine(int argc, const char* const* argv);

// The help text: every option, what goes to standard output, the exit codes and where the
// ports live.
std::string SimUsageText();
// What --version prints: the program's name and version.
std::string SimVersionText();

} // namespace ledsign::tools
