#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace ledsign::test_support {

// The service's executable, as the build put it.
inline std::filesystem::path ServePath() {
    return LEDSIGN_SERVE_PATH;
}

// A running ledsign-serve with its data in `dataFolder` and its port locks in a folder
// `locks` beside them; it listens on a free port of 127.0.0.1 unless `args` has a --listen. The
// constructor returns once every listener is open and throws std::runtime_error when the
// service ends or never gets there; the destructor stops it.
class ServeProcess final {
public:
    struct Options {
        std::vector<std::string> args;
        // A program that runs the service (its arguments before ledsign-serve's path), such as
        // `unshare --net`; none runs it directly.
        std::vector<std::string> wrapper;
        ProgramSetup setup;
    };

    ServeProcess(const std::filesystem::path& dataFolder, Options options);
    ServeProcess(const std::filesystem::path& dataFolder, std::vector<std::string> args)
        : ServeProcess(dataFolder, Options{std::move(args), {}, {}}) {}
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    // "127.0.0.1:PORT" of the first listener, "[::1]:PORT" for IPv6.
    const std::string& Address() const { return m_addresses.front(); }
    const std::vector<std::string>& Addresses() const { return m_addresses; }
    pid_t Pid() const { return m_program->Pid(); }
    StartedProgram& Program() { return *m_program; }
    const std::filesystem::path& LockFolder() const { return m_locks; }

    // Sends `signal` and waits for the end.
    ProgramRun Stop(int signal);

private:
    std::filesystem::path m_locks;
    std::unique_ptr<StartedProgram> m_program;
    std::vector<std::string> m_addresses;
    bool m_stopped = false;
};

} // namespace ledsign::test_support
