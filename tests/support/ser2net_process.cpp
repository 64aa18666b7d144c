#include "support/ser2net_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/child.h"

namespace ledsign::test_support {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A port is only chosen free, then ser2net binds it: another program may take it in between,
// so starting is tried a few times.
constexpr int kStartAttempts = 3;

bool IsIpv6(const std::string& address) {
    return address.find(':') != std::string::npos;
}

std::string Host(const std::string& address) {
    return IsIpv6(address) ? "[" + address + "]" : address;
}

// The configuration: the same device behind both ports, each byte passed on as it comes.
std::string Configuration(const fs::path& device, const Ser2netProcess::Options& options,
                          const std::uint16_t rawPort, const std::uint16_t telnetPort) {
    const std::string connector =
        "serialdev," + device.string() + "," + options.lineSettings + ",local";
    const std::string charDelay = options.charDelay ? "true" : "false";
    std::ostringstream yaml;
    yaml << "%YAML 1.1\n---\n";
    yaml << "connection: &raw\n"
         << "  accepter: tcp," << options.address << "," << rawPort << "\n"
         << "  connector: " << connector << "\n"
         << "  options:\n    chardelay: " << charDelay << "\n";
    yaml << "connection: &rfc2217\n"
         << "  accepter: telnet(rfc2217),tcp," << options.address << "," << telnetPort << "\n"
         << "  connector: " << connector << "\n"
         << "  options:\n    chardelay: " << charDelay << "\n";
    return yaml.str();
}

} // namespace

SilentListener::SilentListener(const int backlog) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_fd, backlog) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    ::close(m_fd);
}

std::uint16_t FreeTcpPort(const std::string& address) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (IsIpv6(address)) {
        auto& ipv6 = reinterpret_cast<sockaddr_in6&>(storage);
        ipv6.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, address.c_str(), &ipv6.sin6_addr);
        length = sizeof ipv6;
    } else {
        auto& ipv4 = reinterpret_cast<sockaddr_in&>(storage);
        ipv4.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &ipv4.sin_addr);
        length = sizeof ipv4;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("no free TCP port on " + address);
    }
    ::close(fd);
    const in_port_t port = IsIpv6(address) ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                                           : reinterpret_cast<sockaddr_in&>(storage).sin_port;
    return ntohs(port);
}

bool IsListening(const std::uint16_t port) {
    // Each line: "sl local_address rem_address st ...", the address as HEX:HEXPORT and the
    // state 0A for LISTEN.
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot;
            std::string local;
            std::string remote;
            std::string state;
            fields >> slot >> local >> remote >> state;
            if (local.ends_with(wanted) && state == "0A") {
                return true;
            }
        }
    }
    return false;
}

fs::path Ser2netProcess::Program() {
    for (const char* place : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
        if (::access(place, X_OK) == 0) {
            return place;
        }
    }
    return {};
}

Ser2netProcess::Ser2netProcess(fs::path device, Options options) : m_options(std::move(options)) {
    if (Program().empty()) {
        throw std::runtime_error("ser2net is not installed (scripts/setup-deps.sh installs it)");
    }
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (Start(device)) {
            return;
        }
    }
    const std::string log = Log();
    throw std::runtime_error("ser2net did not get ready; it wrote: " + log);
}

Ser2netProcess::~Ser2netProcess() {
    Stop();
}

bool Ser2netProcess::Start(const fs::path& device) {
    m_rawPort = FreeTcpPort(m_options.address);
    m_telnetPort = FreeTcpPort(m_options.address);
    const fs::path config = m_folder / "ser2net.yaml";
    std::ofstream(config) << Configuration(device, m_options, m_rawPort, m_telnetPort);

    const int log =
        ::open((m_folder / "ser2net.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // -n: in the foreground; -u: no UUCP lock files in the system's lock folder.
    m_pid = StartChild({Program().string(), "-n", "-u", "-c", config.string()}, log, log);
    ::close(log);

    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
        if (IsListening(m_rawPort) && IsListening(m_telnetPort)) {
            return true;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    Stop();
    return false;
}

void Ser2netProcess::Stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        WaitForChild(m_pid);
        m_pid = -1;
    }
}

std::string Ser2netProcess::RawUrl() const {
    return "socket://" + Host(m_options.address) + ":" + std::to_string(m_rawPort);
}

std::string Ser2netProcess::TelnetUrl() const {
    return "rfc2217://" + Host(m_options.address) + ":" + std::to_string(m_telnetPort);
}

std::string Ser2netProcess::Log() const {
    std::ifstream in(m_folder / "ser2net.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace ledsign::test_support