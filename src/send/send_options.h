#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/port_choice.h"
#include "signtext/frames.h"

namespace ledsign::send {

// The exit codes of ledsign-send; scripts rely on them, so they never change meaning.
enum ExitCode : int {
    kExitOk = 0,
    kExitPortError = 1, // a port cannot be opened; --set-port: the link cannot be made
    kExitBadUsage = 2,
    kExitTextRefused = 3,
    kExitNoResponse = 4,
    kExitWrongEcho = 5,
    kExitOutputError = 6,   // standard output or error could not be written
    kExitInternalError = 7, // out of memory, a thread that cannot be started, ...
    kExitSignalBase = 128,  // + the signal that stopped the run: 130 SIGINT, 143 SIGTERM, ...
};

// What the command line asks for; the first of --help, --version, --list-ports, --set-port
// that is given decides, else a download (or its --dry-run).
enum class Action {
    Send,
    Help,
    Version,
    ListPorts,
    SetPort,
};

// One -p value.
using PortChoice = link::PortChoice;

struct SendOptions {
    Action action = Action::Send;
    std::vector<PortChoice> ports; // at least one for a download: com1 unless given
    std::array<int, signtext::kDownloadSlotCount> speeds{1, 1, 1, 1};
    std::array<int, signtext::kDownloadSlotCount> luminances{1, 1, 1, 1};
    std::vector<std::string> texts; // slots 1 to 4 in order; missing ones are sent empty
    bool strict = false;
    bool last = false;
    bool fast = false;
    bool dryRun = false;
    bool quiet = false;
    int setPortNumber = 0; // --set-port: 1 to 4
    std::filesystem::path setPortDevice;
    std::string setPortUrl; // --set-port N URL: instead of a device
    // Test-only: a fake sysfs and device folder for --list-ports and --set-port, and a lock
    // folder of their own for the port locks (none: the system's).
    std::filesystem::path sysfsRoot = "/sys";
    std::filesystem::path deviceFolder = "/dev";
    std::optional<std::filesystem::path> lockFolder;
};

struct ParseResult {
    SendOptions options;
    std::optional<std::string> usageError; // set: nothing else of the result counts
};

// Parses the arguments after the program's name (with CLI11). Short options may be bundled
// (-qp com2) and take their value attached or as the next argument; long ones take it after
// '=' or as the next argument. A next argument that is an option is not a value (-p --fast: -p
// has no port); a value that starts with '-' is given attached (-p-x, --port=-x). "--" ends the
// options, so a text may start with '-'. --help and --version answer whatever else is given.
// Unknown options are reported first, then the values in the order they were given, then the
// texts.
ParseResult ParseCommandLine(std::span<const std::string_view> arguments);

// The help text: every option, what goes to standard output, and the exit codes.
std::string_view UsageText();

} // namespace ledsign::send