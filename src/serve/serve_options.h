#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "serve/http_server.h"
#include "serve/sign_board.h"

namespace ledsign::serve {

// The exit codes of ledsign-serve.
enum ExitCode : int {
    kExitOk = 0,
    kExitCannotRun = 1, // cannot listen, no folder for its data, no token
    kExitBadUsage = 2,  // the command line or the configuration file
    kExitSignalBase = 128,
};

inline constexpr std::uint16_t kDefaultPort = 8380;

struct ServeOptions {
    enum class Action { Serve, Help, Version, ShowToken, Pair };
    Action action = Action::Serve;
    std::vector<SignConfig> signs;
    ServerSettings server;
    std::vector<std::string> allowedHosts;
    std::filesystem::path dataFolder; // empty: the default (DefaultServiceFolder)
    // Test-only: the port locks go here (none: the system's lock folder).
    std::optional<std::filesystem::path> lockFolder;
    // Test-only: the wait before a port is tried again (none: the usual 5 s).
    std::optional<std::chrono::milliseconds> retryInterval;
};

struct ServeParse {
    ServeOptions options;
    std::optional<std::string> error; // set: nothing else counts
};

// The command line (after the program's name) and, with --config, the file it names: TOML with
// `listen`, `allow_hosts`, `data_folder`, `max_connections`, `max_event_streams` and a table
// [signs.NAME] with `port` and `fast` for each sign. Options override the file: a --sign replaces
// the file's sign of that name, --listen the file's listen list.
ServeParse ParseServeCommandLine(std::span<const std::string_view> arguments);

// "HOST:PORT", an IPv6 address in brackets; the problem when it is none.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& problem);

std::string_view ServeUsage();

} // namespace ledsign::serve
