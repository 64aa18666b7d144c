/*
 * Starts a real ser2net on a generated configuration, and provides small loopback sockets that
 * stand in for peers that never accept, never answer, or refuse. For each attempt, Ser2netProcess
 * picks two distinct free ports, writes the YAML configuration and a log into its TempDir, and
 * starts ser2net. It then polls /proc until ser2net's own sockets listen on both ports. A log line
 * about a port it could not bind, or an early exit, ends the attempt, and the constructor tries up
 * to three times. Kill and Stop both reset m_pid, so the destructor and any later call do nothing.
 */
#include "support/ser2net_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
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
    // Dotted IPv4 addresses contain no colon, so any colon marks IPv6, as in "::1".
    return address.find(':') != std::string::npos;
}

std::string Host(const std::string& address) {
    // IPv6 literals need brackets in a URL: "::1" with port 5000 appears as "[::1]:5000" in
    // RawUrl.
    return IsIpv6(address) ? "[" + address + "]" : address;
}

// The configuration: the same device behind both ports, each byte passed on as it comes, and
// neither port announced on the network.
std::string Configuration(const fs::path& device, const Ser2netProcess::Options& options,
                          const std::uint16_t rawPort, const std::uint16_t telnetPort) {
    // With device /dev/pts/3 and default options this reads "serialdev,/dev/pts/3,9600n81,local".
    const std::string connector =
        "serialdev," + device.string() + "," + options.lineSettings + ",local";
    const std::string charDelay = options.charDelay ? "true" : "false";
    std::ostringstream yaml;
    yaml << "%YAML 1.1\n---\n";
    // Both connections share one connector, so ser2net bridges the single device to the raw
    // accepter and to the RFC 2217 accepter alike.
    yaml << "connection: &raw\n"
         << "  accepter: tcp," << options.address << "," << rawPort << "\n"
         << "  connector: " << connector << "\n"
         << "  options:\n    chardelay: " << charDelay << "\n    mdns: false\n";
    yaml << "connection: &rfc2217\n"
         << "  accepter: telnet(rfc2217),tcp," << options.address << "," << telnetPort << "\n"
         << "  connector: " << connector << "\n"
         << "  options:\n    chardelay: " << charDelay << "\n    mdns: false\n";
    return yaml.str();
}

// A TCP port of `address` that nothing is bound to just now.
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
    // The zeroed storage asks for port 0, so bind lets the kernel choose a free port, and
    // getsockname reads it back. The socket is closed right away, so the port is free only for
    // that moment.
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

// The socket inodes among the descriptors of process `pid`.
std::set<std::string> SocketsOf(const pid_t pid) {
    // If the process is gone, opening its fd folder sets error, the loop never runs, and the set
    // stays empty.
    std::set<std::string> inodes;
    std::error_code error;
    for (fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && fd != end; fd.increment(error)) {
        std::error_code gone;
        // A descriptor closed between listing and reading sets gone and is skipped.
        const std::string target = fs::read_symlink(fd->path(), gone).string();
        // "socket:[12345]"
        if (!gone && target.starts_with("socket:[") && target.ends_with("]")) {
            // The prefix "socket:[" is 8 characters: for "socket:[12345]" (size 14), substr(8, 5)
            // gives "12345".
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    return inodes;
}

// Whether process `pid` itself listens on TCP `port` (from /proc/net/tcp and tcp6, whose
// lines read "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode",
// the address as HEX:HEXPORT and the state 0A for LISTEN).
bool ListensOn(const pid_t pid, const std::uint16_t port) {
    const std::set<std::string> sockets = SocketsOf(pid);
    char wanted[16];
    // The tables show the port as four uppercase hex digits after a colon: port 8080 gives
    // ":1F90".
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            // The inode must be one of pid's own sockets, so another program listening on the same
            // port does not count.
            if (local.ends_with(wanted) && state == "0A" && sockets.contains(inode)) {
                return true;
            }
        }
    }
    return false;
}

// A socket listening on a free port of 127.0.0.1, made with the extra `flags`; its port in
// `port`. Throws where it cannot be had.
int ListenOnLoopback(const int flags, const int backlog, std::uint16_t& port) {
    // The extra flags are added to the defaults, as MuteServer adds SOCK_NONBLOCK so accept4
    // returns at once when nobody waits.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

SilentListener::SilentListener(const int backlog) {
    m_fd = ListenOnLoopback(0, backlog, m_port);
}

SilentListener::~SilentListener() {
    ::close(m_fd);
}

MuteServer::MuteServer() {
    m_fd = ListenOnLoopback(SOCK_NONBLOCK, SOMAXCONN, m_port);
}

MuteServer::~MuteServer() {
    for (const int connection : m_connections) {
        ::close(connection);
    }
    ::close(m_fd);
}

std::string MuteServer::TelnetUrl() const {
    return "rfc2217://127.0.0.1:" + std::to_string(m_port);
}

bool MuteServer::AwaitConnections(const std::size_t count, const std::chrono::seconds hangGuard) {
    const Clock::time_point end = Clock::now() + hangGuard;
    while (m_connections.size() < count) {
        // Accepted connections are non-blocking, so the recv loop in OpenConnections ends with
        // EAGAIN instead of blocking.
        const int connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection >= 0) {
            m_connections.push_back(connection);
            continue;
        }
        // Rounding up keeps a remainder below a millisecond from ending the wait early: 0.3 ms
        // left becomes a 1 ms poll.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // The poll result is not needed: the loop tries accept4 again either way, and the deadline
        // check ends it.
        pollfd waiting{m_fd, POLLIN, 0};
        ::poll(&waiting, 1, static_cast<int>(left.count()));
    }
    return true;
}

std::size_t MuteServer::OpenConnections() {
    std::size_t open = 0;
    for (const int connection : m_connections) {
        char dropped[256];
        ssize_t got = 0;
        // recv returns 0 once the client has closed; that and any error other than EAGAIN leave
        // the connection uncounted.
        while ((got = ::recv(connection, dropped, sizeof dropped, 0)) > 0) {
        }
        // Nothing more to read for now, and no end of the stream.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            ++open;
        }
    }
    return open;
}

ClosedTcpPort::ClosedTcpPort() {
    // The socket is bound but never listens: connects to it are refused, while the bind keeps the
    // port from other programs.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        throw std::runtime_error("cannot bind a port on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
}

ClosedTcpPort::~ClosedTcpPort() {
    ::close(m_fd);
}

std::string ClosedTcpPort::Url() const {
    return "socket://127.0.0.1:" + std::to_string(m_port);
}

fs::path Ser2netProcess::Program() {
    for (const char* place : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
        // The first executable place in this order wins.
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
    // Each attempt picks new ports; PortTaken and Failed both lead to another try.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (TryToStart(device) == Start::Ready) {
            return;
        }
    }
    // Each attempt truncates the log, so this holds only the last attempt's output.
    const std::string log = Log();
    throw std::runtime_error("ser2net did not get ready; it wrote: " + log);
}

Ser2netProcess::~Ser2netProcess() {
    Stop();
}

Ser2netProcess::Start Ser2netProcess::TryToStart(const fs::path& device) {
    m_rawPort = FreeTcpPort(m_options.address);
    // The raw port's socket is already closed, so the kernel may hand out the same port again; the
    // loop keeps the two ports apart.
    do {
        m_telnetPort = FreeTcpPort(m_options.address);
    } while (m_telnetPort == m_rawPort);
    const fs::path config = m_folder / "ser2net.yaml";
    // The temporary stream is flushed and closed at the end of this statement, before ser2net is
    // started to read the file.
    std::ofstream(config) << Configuration(device, m_options, m_rawPort, m_telnetPort);

    const fs::path logPath = m_folder / "ser2net.log";
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // -d: in the foreground, its messages (a port it could not bind) to standard output;
    // -u: no UUCP lock files in the system's lock folder.
    m_pid = StartChild({Program().string(), "-d", "-u", "-c", config.string()}, log, log);
    ::close(log);

    // Each attempt gets ten seconds and checks every 10 ms.
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
        // Ports count only when ser2net's own sockets hold them; a plain connect could reach
        // another program that took the port.
        if (ListensOn(m_pid, m_rawPort) && ListensOn(m_pid, m_telnetPort)) {
            return Start::Ready;
        }
        // After this message ser2net keeps running without the port, so it is killed and the
        // attempt reported as PortTaken.
        if (Log().find("Unable to startup network port") != std::string::npos) {
            Kill();
            return Start::PortTaken;
        }
        int status = 0;
        // WNOHANG reaps an already-ended ser2net without blocking; clearing m_pid keeps Kill and
        // Stop from signalling a reaped, possibly reused, pid.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return Start::Failed;
        }
        std::this_thread::sleep_for(10ms);
    }
    // Neither ready nor plainly failed within the time: treated as a failed attempt.
    Kill();
    return Start::Failed;
}

void Ser2netProcess::Kill() {
    if (m_pid > 0) {
        // A ser2net with a port it could not bind may take a SIGTERM for a shutdown that
        // never ends.
        ::kill(m_pid, SIGKILL);
        // Reaping the child before clearing m_pid leaves no zombie and makes later Kill or Stop
        // calls do nothing.
        WaitForChild(m_pid);
        m_pid = -1;
    }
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
    // Reads the whole log as written so far, so it can be called while ser2net still runs.
    std::ifstream in(m_folder / "ser2net.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace ledsign::test_support
