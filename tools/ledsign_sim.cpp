// ledsign-sim: stands in for the LED message sign on a pseudo-terminal, so the editor can be
// built, tested and tried out without the sign.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "exclusive_use_linux.h"
#include "ledsign_version.h"
#include "link/data_folder.h"
#include "link_claim_posix.h"
#include "panel_window.h"
#include "sign_simulator.h"
#include "signtext/terminal_text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kExitFailure = 1;
constexpr int kExitBadUsage = 2;
// 10 bits (start, 8 data, stop) at 9600 baud.
constexpr auto kWireTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 9600);
constexpr auto kBrokenDownloadSilence = std::chrono::milliseconds(200);
// How long to leave the terminal alone when it reports a hangup, so a dead line can't spin us.
constexpr auto kHangupPause = std::chrono::milliseconds(100);
constexpr unsigned long long kMaxDelayMs = 600'000;
constexpr unsigned long long kMaxByteNumber = 1'000'000;

constexpr std::string_view kUsage = R"(Usage: ledsign-sim [OPTION]...
Stands in for the LED message sign: makes a pseudo-terminal, links it where the editor
looks for its port, echoes every byte it receives and reports the messages it is sent.

  --link PATH          put the symbolic link to the terminal at PATH (default: COM1 in
                       the folder where the editor and ledsign-send look for port com1,
                       see Files below); a link to a pseudo-terminal (/dev/pts/N, left
                       by an earlier run) is replaced, anything else there (a link to a
                       real port, a file) is left alone and refused, and so is the link
                       of a simulator that is still running (marked by the hidden file
                       .NAME.ledsign-sim beside it while that simulator runs)
  --show               also open a window that shows the messages as a sign would
                       (an approximation: a 96 x 7 panel, a 5 x 7 dot font); speed 1 to 9
                       scrolls 12, 18, 24, 30, 36, 42, 48, 54, 60 columns per second,
                       luminance 1 to 9 lights the LEDs at 40 to 100 % brightness
  --wire               echo each byte only after its time on a 9600 baud 8N1 line
                       (10 bits, 1.0417 ms); bytes sent back to back queue up
  --delay MS           hold every echo back a further MS milliseconds (default 0)
  --stop-echo-at N     from byte N of each download on, echo nothing until the download
                       is over (an idle byte 0xAA, a new header 0xCC or 200 ms of silence)
  --wrong-echo-at N    echo byte N of each download with its bits inverted
  --surplus-at N       after the echo of byte N of each download, send one more byte 0x55
  --idle-chatter       after each idle byte 0xAA, also send the bytes 0x01 0x02 0x03
  --log FILE           write every byte received and sent to FILE, one line each:
                       "<monotonic seconds, 6 decimals> rx|tx 0xHH"
  --help               show this help and exit
  --version            show the version and exit

A download starts with a header 0xCC; its bytes are counted from 1 (that header) across
all four frames, idle bytes not counted. N is 1 or more. Frames: header 0xCC to 0xCF,
parameter (luminance * 16 + speed), length (0 to 120), one sign code per character.

Standard output, one line each:
  ready PTY_PATH LINK_PATH                        the terminal is raw and linked
  message slot=S luminance=L speed=V text="TEXT"  a complete frame, decoded
  download complete                               after the frame of slot 4
  idle bytes=N                                    idle bytes since the last such line,
                                                  when a download starts and at exit
  bad frame: DESCRIPTION                          then skips to the next header
                                                  or idle byte

Runs until SIGINT, SIGTERM or SIGHUP (or, with --show, until its window is closed) and
then removes the link. The editor may close and reopen the port any number of times
meanwhile. A program that ends without giving the port back (killed while it held it for
exclusive use) leaves it free all the same: once nobody has the terminal open any more,
the simulator clears its exclusive-use flag, so the next program opens it.
Exit status:
  0   ended by a signal or by closing its window
  1   the terminal, the link or the window cannot be made (also when something other
      than a pseudo-terminal's link is at the link path, or a running simulator's link)
  2   a bad option or value (also a --log file that cannot be written)

Files: the editor's history files and its ports COM1 to COM4 live in one folder:
)";

// The rest of --help: where that folder is, and which it is here.
std::string UsageText() {
    return std::string(kUsage) + ledsign::link::DataFolderHelp();
}

struct Options {
    fs::path link;
    bool wire = false;
    bool show = false;
    std::chrono::milliseconds delay{0};
    ledsign::tools::Faults faults;
    std::optional<fs::path> log;
    bool help = false;
    bool version = false;
};

struct UsageError {
    std::string message;
};

std::optional<unsigned long long> ParseNumber(const std::string_view text,
                                              const unsigned long long lowest,
                                              const unsigned long long highest) {
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

// Parses the command line; a problem comes back as the message for standard error.
std::optional<UsageError> ParseOptions(const int argc, char** const argv, Options& options) {
    std::optional<fs::path> link;
    for (int index = 1; index < argc; ++index) {
        std::string_view argument = argv[index];
        std::optional<std::string_view> attached;
        if (const auto equals = argument.find('=');
            argument.starts_with("--") && equals != std::string_view::npos) {
            attached = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        const auto value = [&]() -> std::optional<std::string_view> {
            if (attached) {
                return attached;
            }
            if (index + 1 < argc) {
                return std::string_view(argv[++index]);
            }
            return std::nullopt;
        };
        const auto flag = [&](bool& target) -> std::optional<UsageError> {
            if (attached) {
                return UsageError{"option " + std::string(argument) + " takes no value"};
            }
            target = true;
            return std::nullopt;
        };
        const auto byteNumber = [&](unsigned& target) -> std::optional<UsageError> {
            const auto text = value();
            const auto number = text ? ParseNumber(*text, 1, kMaxByteNumber) : std::nullopt;
            if (!number) {
                return UsageError{"option " + std::string(argument) +
                                  " needs a byte number from 1 to " +
                                  std::to_string(kMaxByteNumber) +
                                  (text ? ", not '" + std::string(*text) + "'" : "")};
            }
            target = static_cast<unsigned>(*number);
            return std::nullopt;
        };

        std::optional<UsageError> problem;
        if (argument == "--help") {
            problem = flag(options.help);
        } else if (argument == "--version") {
            problem = flag(options.version);
        } else if (argument == "--wire") {
            problem = flag(options.wire);
        } else if (argument == "--show") {
            problem = flag(options.show);
        } else if (argument == "--idle-chatter") {
            problem = flag(options.faults.idleChatter);
        } else if (argument == "--stop-echo-at") {
            problem = byteNumber(options.faults.stopEchoAt);
        } else if (argument == "--wrong-echo-at") {
            problem = byteNumber(options.faults.wrongEchoAt);
        } else if (argument == "--surplus-at") {
            problem = byteNumber(options.faults.surplusAt);
        } else if (argument == "--delay") {
            const auto text = value();
            const auto number = text ? ParseNumber(*text, 0, kMaxDelayMs) : std::nullopt;
            if (!number) {
                problem = UsageError{"option --delay needs milliseconds from 0 to " +
                                     std::to_string(kMaxDelayMs) +
                                     (text ? ", not '" + std::string(*text) + "'" : "")};
            } else {
                options.delay = std::chrono::milliseconds(*number);
            }
        } else if (argument == "--link" || argument == "--log") {
            const auto text = value();
            if (!text || text->empty()) {
                problem = UsageError{"option " + std::string(argument) + " needs a path"};
            } else if (argument == "--link") {
                link = fs::path(*text);
            } else {
                options.log = fs::path(*text);
            }
        } else if (argument.starts_with("-")) {
            problem = UsageError{"unknown option '" + std::string(argv[index]) + "'"};
        } else {
            problem = UsageError{"unexpected argument '" + std::string(argument) + "'"};
        }
        if (problem) {
            return problem;
        }
    }
    options.link = link.value_or(fs::path());
    return std::nullopt;
}

std::string ErrnoText() {
    return std::strerror(errno);
}

// The pseudo-terminal: the master is ours, the slave is what the editor opens. Keeping a
// descriptor of the slave open ourselves means the editor closing it never hangs up the line.
struct Terminal {
    int master = -1;
    int slave = -1;
    std::string slavePath;

    ~Terminal() {
        if (slave >= 0) {
            ::close(slave);
        }
        if (master >= 0) {
            ::close(master);
        }
    }
};

std::optional<std::string> OpenTerminal(Terminal& terminal) {
    terminal.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal.master < 0 || ::grantpt(terminal.master) != 0 ||
        ::unlockpt(terminal.master) != 0) {
        return "cannot make a pseudo-terminal: " + ErrnoText();
    }
    char name[128] = {};
    if (::ptsname_r(terminal.master, name, sizeof name) != 0) {
        return "cannot name the pseudo-terminal: " + ErrnoText();
    }
    terminal.slavePath = name;
    terminal.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal.slave < 0) {
        return "cannot open " + terminal.slavePath + ": " + ErrnoText();
    }
    // Raw before anyone else can open it: the default line discipline would echo by itself
    // and fake the sign's echo, and would translate CR and swallow XON/XOFF.
    termios settings{};
    if (::tcgetattr(terminal.slave, &settings) != 0) {
        return "cannot read the terminal settings: " + ErrnoText();
    }
    ::cfmakeraw(&settings);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    if (::tcsetattr(terminal.slave, TCSANOW, &settings) != 0) {
        return "cannot make the terminal raw: " + ErrnoText();
    }
    const int flags = ::fcntl(terminal.master, F_GETFL);
    if (flags < 0 || ::fcntl(terminal.master, F_SETFL, flags | O_NONBLOCK) != 0) {
        return "cannot make the terminal non-blocking: " + ErrnoText();
    }
    return std::nullopt;
}

// True for the name of a pseudo-terminal's device, what a simulator's link leads to.
bool IsPseudoTerminalName(const fs::path& target) {
    const std::string name = target.lexically_normal().string();
    constexpr std::string_view kFolder = "/dev/pts/";
    return name.starts_with(kFolder) && name.size() > kFolder.size() &&
           name.find_first_not_of("0123456789", kFolder.size()) == std::string::npos;
}

// Our link may only take the place of a link to a pseudo-terminal: one that an earlier
// simulator left behind. Anything else at the path is someone's own (an operator's link to
// the real port, a file) and must survive us.
std::optional<std::string> CheckLinkPath(const fs::path& link) {
    struct stat existing {};
    if (::lstat(link.c_str(), &existing) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return "cannot look at " + link.string() + ": " + ErrnoText();
    }
    if (!S_ISLNK(existing.st_mode)) {
        const char* const kind = S_ISDIR(existing.st_mode)   ? "a folder"
                                 : S_ISREG(existing.st_mode) ? "a file"
                                 : S_ISCHR(existing.st_mode) ? "a device"
                                                             : "no symbolic link";
        return link.string() + " is " + kind +
               ", not a link to a pseudo-terminal; leaving it alone";
    }
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (error) {
        return "cannot read the link " + link.string() + ": " + error.message();
    }
    const fs::path absolute = target.is_absolute() ? target : link.parent_path() / target;
    if (!IsPseudoTerminalName(absolute)) {
        return link.string() + " leads to " + target.string() +
               ", not to a pseudo-terminal; leaving it alone";
    }
    return std::nullopt;
}

// Points `link` at `target`, replacing an older link in one step.
std::optional<std::string> MakeLink(const fs::path& link, const std::string& target) {
    fs::path temporary = link;
    temporary += ".ledsign-sim-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        return "cannot make the link " + link.string() + ": " + ErrnoText();
    }
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        const std::string problem = "cannot make the link " + link.string() + ": " + ErrnoText();
        ::unlink(temporary.c_str());
        return problem;
    }
    return std::nullopt;
}

// Removes the link only while it still leads to our terminal: another simulator may have
// taken the name over meanwhile.
void RemoveLink(const fs::path& link, const std::string& target) {
    std::error_code error;
    const fs::path current = fs::read_symlink(link, error);
    if (!error && current == target) {
        ::unlink(link.c_str());
    }
}

class ByteLog {
public:
    ~ByteLog() {
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
    }
    bool Open(const fs::path& path) {
        m_file = std::fopen(path.c_str(), "w");
        return m_file != nullptr;
    }
    void Write(const Clock::time_point when, const char* const direction, const std::uint8_t byte) {
        if (m_file == nullptr) {
            return;
        }
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
        std::fprintf(m_file, "%lld.%06lld %s 0x%02X\n", static_cast<long long>(micros / 1'000'000),
                     static_cast<long long>(micros % 1'000'000), direction,
                     static_cast<unsigned>(byte));
        std::fflush(m_file);
    }

private:
    std::FILE* m_file = nullptr;
};

// Every line may carry names from outside (paths, a link's target): shown, never obeyed.
void PrintLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::printf("%s\n", ledsign::signtext::EscapeForTerminal(line).c_str());
    }
    std::fflush(stdout);
}

// The line between the terminal and the simulated sign: reads what the editor sends, hands it
// to the sign and sends the sign's answers once their time on the line has come.
class Line final {
public:
    Line(const Options& options, const int master, ledsign::tools::ExclusiveUseReturner& users,
         ByteLog& log)
        : m_options(options), m_master(master), m_users(users), m_log(log), m_sign(options.faults) {
    }

    // Told of every response of the sign, on the thread that runs the line.
    void SetObserver(std::function<void(const ledsign::tools::Response&)> observer) {
        m_observer = std::move(observer);
    }

    // Runs until one of the signals on `signalFd` arrives or `stopFd` (if not -1) becomes
    // readable.
    void Run(const int signalFd, const int stopFd) {
        for (;;) {
            const Clock::time_point now = Clock::now();
            SendDue(now);
            if (m_sign.AwaitingSilence() && now - m_lastActivity >= kBrokenDownloadSilence) {
                Report(m_sign.Silence());
            }

            std::optional<Clock::time_point> wake;
            if (!m_pending.empty()) {
                wake = m_pending.front().due;
            }
            if (m_sign.AwaitingSilence()) {
                const auto end = m_lastActivity + kBrokenDownloadSilence;
                wake = wake ? std::min(*wake, end) : end;
            }
            const bool listen = now >= m_pausedUntil;
            if (!listen) {
                wake = wake ? std::min(*wake, m_pausedUntil) : m_pausedUntil;
            }
            const std::optional<Clock::time_point> look = m_users.NextLook();
            if (look) {
                wake = wake ? std::min(*wake, *look) : *look;
            }

            // A negative descriptor is left out of the wait.
            pollfd watched[4] = {{signalFd, POLLIN, 0},
                                 {stopFd, POLLIN, 0},
                                 {listen ? m_master : -1, POLLIN, 0},
                                 {m_users.Fd(), POLLIN, 0}};
            timespec timeout{};
            if (wake) {
                const auto left = std::max(Clock::duration::zero(), *wake - now);
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
                timeout.tv_sec = static_cast<time_t>(seconds.count());
                timeout.tv_nsec = static_cast<long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
            }
            const int ready = ::ppoll(watched, 4, wake ? &timeout : nullptr, nullptr);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                std::fprintf(stderr, "ledsign-sim: waiting failed: %s\n", ErrnoText().c_str());
                return;
            }
            if (watched[0].revents != 0 || watched[1].revents != 0) {
                return;
            }
            if (watched[2].revents != 0) {
                Receive(watched[2].revents);
            }
            if (watched[3].revents != 0 || (look && Clock::now() >= *look)) {
                m_users.Handle();
            }
        }
    }

    std::string IdleLine() { return m_sign.IdleLine(); }

private:
    struct Pending {
        Clock::time_point due;
        std::uint8_t byte;
    };

    void Receive(const short events) {
        std::uint8_t buffer[256];
        const ssize_t got = (events & POLLIN) != 0 ? ::read(m_master, buffer, sizeof buffer) : -1;
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                return;
            }
            // No one on the other side (or an error): look again a little later.
            m_pausedUntil = Clock::now() + kHangupPause;
            return;
        }
        const Clock::time_point now = Clock::now();
        m_lastActivity = now;
        for (ssize_t index = 0; index < got; ++index) {
            const std::uint8_t byte = buffer[index];
            m_log.Write(now, "rx", byte);
            const ledsign::tools::Response response = m_sign.Receive(byte);
            Report(response);
            Schedule(now, response.send);
        }
    }

    void Report(const ledsign::tools::Response& response) {
        PrintLines(response.lines);
        if (m_observer) {
            m_observer(response);
        }
    }

    void Schedule(const Clock::time_point received, const std::vector<std::uint8_t>& bytes) {
        Clock::time_point arrived = received;
        if (m_options.wire) {
            // The byte is only all there once its ten bits have come down the line, after
            // any bytes ahead of it.
            arrived = std::max(received, m_lastArrival) + kWireTime;
            m_lastArrival = arrived;
        }
        const Clock::duration spacing =
            m_options.wire ? Clock::duration(kWireTime) : Clock::duration::zero();
        for (const std::uint8_t byte : bytes) {
            Clock::time_point due = arrived + m_options.delay;
            if (m_lastDue) {
                due = std::max(due, *m_lastDue + spacing);
            }
            m_lastDue = due;
            m_pending.push_back({due, byte});
        }
    }

    void SendDue(const Clock::time_point now) {
        while (!m_pending.empty() && m_pending.front().due <= now) {
            const std::uint8_t byte = m_pending.front().byte;
            m_pending.pop_front();
            // A full queue on the editor's side loses the byte, as an overrun would.
            if (::write(m_master, &byte, 1) == 1) {
                m_log.Write(Clock::now(), "tx", byte);
            }
            m_lastActivity = now;
        }
    }

    const Options& m_options;
    int m_master;
    ledsign::tools::ExclusiveUseReturner& m_users;
    ByteLog& m_log;
    ledsign::tools::SignSimulator m_sign;
    std::function<void(const ledsign::tools::Response&)> m_observer;
    std::deque<Pending> m_pending;
    std::optional<Clock::time_point> m_lastDue;
    Clock::time_point m_lastArrival{};
    Clock::time_point m_lastActivity = Clock::now();
    Clock::time_point m_pausedUntil{};
};

int Fail(const std::string& message, const int status) {
    std::fprintf(stderr, "ledsign-sim: %s\n",
                 ledsign::signtext::EscapeForTerminal(message).c_str());
    return status;
}

void Warn(const std::string& message) {
    std::fprintf(stderr, "ledsign-sim: warning: %s\n",
                 signtext::EscapeForTerminal(message).c_str());
}

} // namespace

int main(const int argc, char** const argv) {
    Options options;
    if (const auto problem = ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "ledsign-sim: %s\nTry 'ledsign-sim --help' for more.\n",
                     ledsign::signtext::EscapeForTerminal(problem->message).c_str());
        return kExitBadUsage;
    }
    if (options.help) {
        const std::string usage = UsageText();
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("ledsign-sim " LEDSIGN_VERSION);
        return 0;
    }
    // COM1 where the editor and ledsign-send look for port com1 (the folder is made when it
    // is the user's data folder and missing); never in the working directory.
    if (options.link.empty()) {
        const fs::path folder = ledsign::link::DataFolder();
        if (folder.empty()) {
            return Fail("the folder of the ports cannot be found (neither this program's "
                        "folder nor a home folder); give the link's place with --link PATH",
                        kExitFailure);
        }
        options.link = folder / "COM1";
    }

    // A running simulator's link is its own; only then is the link path looked at.
    ledsign::tools::LinkClaim claim;
    if (const auto problem = claim.Take(options.link)) {
        return Fail(*problem, kExitFailure);
    }
    if (const auto problem = CheckLinkPath(options.link)) {
        return Fail(*problem, kExitFailure);
    }
    // The toolkit would end the program on the spot without a display; say why instead.
    if (options.show && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
        return Fail("--show needs a graphical display (DISPLAY or WAYLAND_DISPLAY is not set); "
                    "run without it, or under xvfb-run",
                    kExitFailure);
    }
    ByteLog log;
    if (options.log && !log.Open(*options.log)) {
        return Fail("cannot write the log " + options.log->string() + ": " + ErrnoText(),
                    kExitBadUsage);
    }

    // The signals come in through a descriptor, so the loop can wait for them and the line
    // together and still remove the link on the way out. Blocked before any thread starts
    // (the toolkit's included), so none of them can take a signal the default way.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t endSignals;
    sigemptyset(&endSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(signal, SIG_DFL);
        sigaddset(&endSignals, signal);
    }
    if (::sigprocmask(SIG_BLOCK, &endSignals, nullptr) != 0) {
        return Fail("cannot block signals: " + ErrnoText(), kExitFailure);
    }
    const int signalFd = ::signalfd(-1, &endSignals, SFD_CLOEXEC);
    if (signalFd < 0) {
        return Fail("cannot watch signals: " + ErrnoText(), kExitFailure);
    }

    // Made before the link, so a toolkit that cannot start leaves nothing behind.
    std::optional<ledsign::tools::PanelApplication> panel;
    if (options.show) {
        panel.emplace();
    }

    Terminal terminal;
    if (const auto problem = OpenTerminal(terminal)) {
        return Fail(*problem, kExitFailure);
    }
    ledsign::tools::ExclusiveUseReturner users;
    if (const auto problem = users.Watch(terminal.slavePath, terminal.slave)) {
        if (!users.Looking()) {
            return Fail(*problem, kExitFailure);
        }
        Warn(*problem);
    }
    if (const auto problem = MakeLink(options.link, terminal.slavePath)) {
        return Fail(*problem, kExitFailure);
    }

    PrintLines({"ready " + terminal.slavePath + " " + options.link.string()});

    Line line(options, terminal.master, users, log);
    if (!panel) {
        line.Run(signalFd, -1);
    } else {
        // The line keeps its own thread, so its echoes keep their timing whatever the window
        // does; it hands the window copies of what the sign saw through the event queue.
        const int stopFd = ::eventfd(0, EFD_CLOEXEC);
        if (stopFd < 0) {
            RemoveLink(options.link, terminal.slavePath);
            return Fail("cannot make a stop signal for the line: " + ErrnoText(), kExitFailure);
        }
        line.SetObserver([&panel](const ledsign::tools::Response& response) {
            if (response.download) {
                panel->PostDownload(*response.download);
            }
            for (const std::string& fault : response.faults) {
                panel->PostFault(fault);
            }
        });
        panel->Open(terminal.slavePath, options.link.string());
        std::thread lineThread([&line, &panel, signalFd, stopFd] {
            line.Run(signalFd, stopFd);
            panel->Quit();
        });
        panel->Run();
        // The window was closed, or the line ended on a signal: stop the line either way.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopFd, &one, sizeof one);
        lineThread.join();
        ::close(stopFd);
    }

    RemoveLink(options.link, terminal.slavePath);
    PrintLines({line.IdleLine()});
    ::close(signalFd);
    return 0;
}
