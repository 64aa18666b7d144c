#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "send/terminal.h"

namespace ledsign::send {

namespace {

std::atomic<int> g_stopSignal{0};
std::atomic<bool> g_resized{false};
// The StopSignals' request, while one lives.
std::atomic<link::OneShotEvent*> g_stopRequest{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<link::OneShotEvent*>::is_always_lock_free,
              "set from a signal handler");

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void NoteStop(const int signal) {
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, signal);
    if (link::OneShotEvent* const request = g_stopRequest.load()) {
        request->Set();
    }
}

void NoteResize(int) {
    g_resized = true;
}

void Catch(const int signal, void (*handler)(int), struct sigaction* old) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, old);
}

// What the signals did before StopSignals, to be put back.
struct sigaction g_stopBefore[std::size(kStopSignals)]{};
struct sigaction g_resizeBefore {};

} // namespace

bool OpenMissingStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is this one, the first closed.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0) {
                ::close(opened);
            }
            return false;
        }
    }
    return true;
}

std::vector<std::string> ProgramArguments(const int argc, char** const argv) {
    return {argv + 1, argv + argc};
}

// Terminals here take the bytes as they come; the locale decides how they look.
Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

bool StandardErrorShowsProgress() {
    // A terminal that says it knows no cursor controls gets no bar rather than garbage.
    const char* const type = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && type != nullptr && std::string_view(type) != "dumb";
}

void RaiseOpenFileLimit(const std::size_t needed) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= needed) {
        return;
    }
    // Up to the hard limit; beyond it the ports that find no file say so one by one.
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? needed : std::min<rlim_t>(needed, limit.rlim_max);
    static_cast<void>(::setrlimit(RLIMIT_NOFILE, &limit));
}

std::size_t StandardErrorColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

void IgnoreBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

StopSignals::StopSignals() {
    g_stopSignal = 0;
    g_resized = false;
    g_stopRequest = &m_stopRequest;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        Catch(kStopSignals[i], NoteStop, &g_stopBefore[i]);
    }
    Catch(SIGWINCH, NoteResize, &g_resizeBefore);
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        ::sigaction(kStopSignals[i], &g_stopBefore[i], nullptr);
    }
    ::sigaction(SIGWINCH, &g_resizeBefore, nullptr);
    g_stopRequest = nullptr;
}

const std::atomic<int>& StopSignals::Received() const {
    return g_stopSignal;
}

bool StopSignals::TakeResize() {
    return g_resized.exchange(false);
}

std::string StopSignalName(const int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

} // namespace ledsign::send