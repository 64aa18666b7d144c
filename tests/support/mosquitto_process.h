#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace ledsign::test_support {

// A real mosquitto broker on 127.0.0.1 with a configuration of its own: a free port, no
// anonymous clients, a password file written for the users given, nothing kept on disk (a
// restart forgets every retained message) and, when asked, a TLS listener with the
// certificate given. The constructor returns once the broker runs and listens, and throws
// std::runtime_error when mosquitto is missing or never gets there; the destructor stops it.
class MosquittoProcess final {
public:
    struct Tls {
        std::filesystem::path certificate; // the broker's, in PEM
        std::filesystem::path key;
    };
    struct Options {
        std::vector<std::pair<std::string, std::string>> users = {{"ledsign", "sign-secret"}};
        std::optional<Tls> tls;
    };

    explicit MosquittoProcess(Options options);
    MosquittoProcess() : MosquittoProcess(Options{}) {}
    ~MosquittoProcess();
    MosquittoProcess(const MosquittoProcess&) = delete;
    MosquittoProcess& operator=(const MosquittoProcess&) = delete;

    std::uint16_t Port() const { return m_port; }
    std::uint16_t TlsPort() const { return m_tlsPort; }
    // mqtt://127.0.0.1:PORT
    std::string Url() const;

    // Ends the broker (SIGTERM), which drops every client; a second call does nothing.
    void Stop();
    // Starts it again on the same ports (after Stop).
    void Restart();
    // What the broker logged, every start's.
    std::string Log() const;

    static std::filesystem::path Program();

private:
    enum class Start { Ready, PortTaken, Failed };
    Start TryToStart();

    Options m_options;
    TempDir m_folder;
    std::uint16_t m_port = 0;
    std::uint16_t m_tlsPort = 0;
    pid_t m_pid = -1;
    std::size_t m_logStart = 0; // where this start's lines begin in the log
};

} // namespace ledsign::test_support
