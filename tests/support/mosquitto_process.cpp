#include "support/mosquitto_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/child.h"
#include "support/run_program.h"

namespace ledsign::test_support {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kStartAttempts = 3;

std::uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("no free TCP port on 127.0.0.1");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace

fs::path MosquittoProcess::Program() {
    for (const char* place : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"}) {
        if (::access(place, X_OK) == 0) {
            return place;
        }
    }
    return {};
}

MosquittoProcess::MosquittoProcess(Options options) : m_options(std::move(options)) {
    if (Program().empty()) {
        throw std::runtime_error("mosquitto is not installed (scripts/setup-deps.sh installs it)");
    }
    // The password file, hashed as the broker wants it.
    const fs::path passwords = m_folder / "passwords";
    for (const auto& [user, password] : m_options.users) {
        std::vector<std::string> args = {"-b", passwords.string(), user, password};
        if (!fs::exists(passwords)) {
            args.insert(args.begin(), "-c");
        }
        const ProgramRun made = RunProgram("mosquitto_passwd", args, 20s);
        if (made.status != 0) {
            throw std::runtime_error("mosquitto_passwd failed: " + made.errors);
        }
    }
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        m_port = FreeLoopbackPort();
        m_tlsPort = m_options.tls ? FreeLoopbackPort() : 0;
        const Start start = TryToStart();
        if (start == Start::Ready) {
            return;
        }
        if (start == Start::Failed) {
            break;
        }
    }
    throw std::runtime_error("mosquitto did not get ready; it wrote: " + Log());
}

MosquittoProcess::~MosquittoProcess() {
    Stop();
}

std::string MosquittoProcess::Url() const {
    return "mqtt://127.0.0.1:" + std::to_string(m_port);
}

MosquittoProcess::Start MosquittoProcess::TryToStart() {
    const fs::path config = m_folder / "mosquitto.conf";
    {
        std::ofstream out(config);
        // `user root` keeps a broker started by root as root (it would change to the user
        // "mosquitto", who cannot read this folder); others stay who they are.
        out << "user root\n"
            << "persistence false\n"
            << "log_dest stderr\n"
            << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
            << "connection_messages true\n"
            << "per_listener_settings false\n"
            << "allow_anonymous false\n"
            << "password_file " << (m_folder / "passwords").string() << "\n"
            << "listener " << m_port << " 127.0.0.1\n";
        if (m_options.tls) {
            out << "listener " << m_tlsPort << " 127.0.0.1\n"
                << "certfile " << m_options.tls->certificate.string() << "\n"
                << "keyfile " << m_options.tls->key.string() << "\n";
        }
    }
    m_logStart = Log().size();
    const fs::path logPath = m_folder / "mosquitto.log";
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    m_pid = StartChild({Program().string(), "-c", config.string()}, log, log);
    ::close(log);

    // The broker binds its listeners before it says it runs, and ends when one cannot be bound.
    const auto end = Clock::now() + 20s;
    while (Clock::now() < end) {
        const std::string said = Log().substr(m_logStart);
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return said.find("Address already in use") != std::string::npos ? Start::PortTaken
                                                                            : Start::Failed;
        }
        if (said.find(" running") != std::string::npos) {
            return Start::Ready;
        }
        std::this_thread::sleep_for(10ms);
    }
    Stop();
    return Start::Failed;
}

void MosquittoProcess::Stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        WaitForChild(m_pid);
        m_pid = -1;
    }
}

void MosquittoProcess::Restart() {
    Stop();
    if (TryToStart() != Start::Ready) {
        throw std::runtime_error("mosquitto did not start again; it wrote: " + Log());
    }
}

std::string MosquittoProcess::Log() const {
    std::ifstream in(m_folder / "mosquitto.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace ledsign::test_support
