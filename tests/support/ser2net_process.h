#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ledsign::test_support {

using namespace std::chrono_literals;

// A real ser2net that bridges a serial device (a simulator's pseudo-terminal) to two network
// ports of its own: one for a plain TCP byte stream and one for Telnet with COM-port control
// (RFC 2217). It runs with a configuration of its own on free ports, without UUCP locks, and
// passes every byte on at once (chardelay off) unless asked not to. The constructor returns once
// ser2net itself listens on both ports and throws std::runtime_error when ser2net is missing or
// never gets there; the destructor stops it.
//
// The ports are chosen free and bound by ser2net a moment later: another program may take one
// in between. ser2net then runs on without that port, and a test would reach the other
// program instead (another test's ser2net, which closes the connection because its device is
// in use). So a port counts only when ser2net's own socket listens on it, and a start whose
// port was taken is tried again on other ports.
class Ser2netProcess final {
public:
    struct Options {
        // The device's settings until a client changes them, in ser2net's words.
        std::string lineSettings = "9600n81";
        // Where the ports listen: an IPv4 or an IPv6 address.
        std::string address = "127.0.0.1";
        // ser2net's default: hold what comes from the device back for two character times,
        // in case more follows.
        bool charDelay = false;
    };

    explicit Ser2netProcess(std::filesystem::path device, Options options);
    explicit Ser2netProcess(std::filesystem::path device)
        : Ser2netProcess(std::move(device), Options{}) {}
    ~Ser2netProcess();
    Ser2netProcess(const Ser2netProcess&) = delete;
    Ser2netProcess& operator=(const Ser2netProcess&) = delete;

    // socket://ADDRESS:PORT and rfc2217://ADDRESS:PORT, an IPv6 address in brackets.
    std::string RawUrl() const;
    std::string TelnetUrl() const;
    std::uint16_t TelnetPort() const { return m_telnetPort; }

    // Ends ser2net (SIGTERM), which closes every connection it has; a second call does
    // nothing.
    void Stop();
    // What ser2net wrote to its standard output and error.
    std::string Log() const;

    // Where the ser2net program is, or empty when it is not installed.
    static std::filesystem::path Program();

private:
    enum class Start { Ready, PortTaken, Failed };
    Start TryToStart(const std::filesystem::path& device);
    // Ends ser2net at once, however far it got.
    void Kill();

    Options m_options;
    TempDir m_folder;
    std::uint16_t m_rawPort = 0;
    std::uint16_t m_telnetPort = 0;
    pid_t m_pid = -1;
};

// A TCP port on 127.0.0.1 that listens but never accepts: up to `backlog` connections (and,
// on Linux, one more) complete and wait in its queue, unanswered; later ones never complete.
class SilentListener final {
public:
    explicit SilentListener(int backlog = 1);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// A server on 127.0.0.1 that takes every connection and never says a word (a serial device
// server that hangs): the client's connect completes, and the Telnet agreement of an
// rfc2217:// port waits for ever.
class MuteServer final {
public:
    MuteServer();
    ~MuteServer();
    MuteServer(const MuteServer&) = delete;
    MuteServer& operator=(const MuteServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    // rfc2217://127.0.0.1:PORT
    std::string TelnetUrl() const;
    // Takes connections until `count` have come in all, waiting for them up to `hangGuard`
    // (which only keeps a broken test from hanging); false when they did not come.
    bool AwaitConnections(std::size_t count, std::chrono::seconds hangGuard);
    // How many of the connections taken the client has not closed; what it sent is read and
    // dropped.
    std::size_t OpenConnections();

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::vector<int> m_connections;
};

// A TCP port on 127.0.0.1 that refuses every connection for as long as this lives: it is
// bound but never listens, so no other program can take it meanwhile (as one could take a
// port that was only free a moment ago).
class ClosedTcpPort final {
public:
    ClosedTcpPort();
    ~ClosedTcpPort();
    ClosedTcpPort(const ClosedTcpPort&) = delete;
    ClosedTcpPort& operator=(const ClosedTcpPort&) = delete;

    std::uint16_t Port() const { return m_port; }
    // socket://127.0.0.1:PORT
    std::string Url() const;

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

} // namespace ledsign::test_support