// ledsign-serve: holds LED message signs and serves a web page and an HTTP API that change them.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ledsign_version.h"
#include "link/data_folder.h"
#include "link/port_choice.h"
#ifndef _WIN32
#include "link/uucp_lock_posix.h"
#include "serve/systemd_notify_linux.h"
#endif
#include "send/terminal.h"
#include "serve/api.h"
#include "serve/http_server.h"
#include "serve/pair_link.h"
#include "serve/serve_options.h"
#include "serve/sign_board.h"
#include "serve/sign_works.h"
#include "serve/start_counter.h"
#include "serve/token_file.h"
#include "signtext/terminal_text.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace ledsign::serve;
using ledsign::signtext::EscapeForTerminal;

void Say(const std::string& line) {
    std::cerr << "ledsign-serve: " + line + "\n" << std::flush;
}

void Notify(const std::string_view state) {
#ifndef _WIN32
    static_cast<void>(NotifyServiceManager(state));
#else
    static_cast<void>(state);
#endif
}

// Where the service keeps its token and the signs' histories: as told; under systemd its
// state directory; otherwise the folder the editor and ledsign-send use.
fs::path ServiceFolder(const ServeOptions& options) {
    std::error_code error;
    if (!options.dataFolder.empty()) {
        return fs::absolute(options.dataFolder, error);
    }
    if (const char* state = std::getenv("STATE_DIRECTORY"); state != nullptr && state[0] != '\0') {
        const std::string_view folders(state);
        return fs::path(folders.substr(0, folders.find(':')));
    }
    return ledsign::link::DataFolder();
}

fs::path LockFolder(const ServeOptions& options) {
#ifdef _WIN32
    static_cast<void>(options);
    return {};
#else
    return options.lockFolder.value_or(ledsign::link::DefaultLockFolder());
#endif
}

// --pair: the links on standard output, one a line; what a person needs on standard error.
int PrintPairLinks(const ServeOptions& options, const std::string& token) {
    const PairingLinks pairing =
        PairLinks(options.server.listen, options.allowedHosts, MachineAddresses(true), token);
    for (const std::string& link : pairing.links) {
        std::cout << link << "\n";
    }
    if (!std::cout.flush()) {
        return kExitCannotRun;
    }
    if (pairing.loopbackOnly || pairing.links.empty()) {
        Say("it listens on loopback only, which a phone cannot reach: add --listen with an "
            "address of this machine's network (--listen 0.0.0.0:8380 for all of them)");
        return kExitOk;
    }
    Say("open the link on the phone, or scan its code; it holds the token, so whoever has it "
        "can change the signs (the page keeps it on the phone, and it is never sent to the "
        "service as part of an address)");
    // The code only where a terminal that knows colour codes shows it.
    const std::string& first = pairing.links.front();
    if (ledsign::send::StandardErrorShowsProgress()) {
        if (const std::optional<std::string> code = TerminalQrCode(first)) {
            std::cerr << *code << EscapeForTerminal(first) << "\n" << std::flush;
        }
    }
    return kExitOk;
}

int Serve(const ServeOptions& options) {
    const fs::path folder = ServiceFolder(options);
    if (folder.empty()) {
        Say("cannot find a folder for the service's data; give one with --data-folder");
        return kExitCannotRun;
    }
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        fs::create_directories(folder, error);
        fs::permissions(folder, fs::perms::owner_all, error);
    }
    if (!fs::is_directory(folder, error)) {
        Say("cannot make the folder " + EscapeForTerminal(folder.string()) +
            " for the service's data");
        return kExitCannotRun;
    }
    std::string problem;
    const std::optional<std::string> token = LoadOrMakeToken(folder, problem);
    if (options.action == ServeOptions::Action::ShowToken) {
        if (!token) {
            Say(problem);
            return kExitCannotRun;
        }
        std::cout << *token << "\n" << std::flush;
        return std::cout ? kExitOk : kExitCannotRun;
    }
    if (options.action == ServeOptions::Action::Pair) {
        if (!token) {
            Say(problem);
            return kExitCannotRun;
        }
        return PrintPairLinks(options, *token);
    }
    bool tokenNeeded = false;
    for (const ListenAddress& address : options.server.listen) {
        tokenNeeded = tokenNeeded || HttpServer::NeedsToken(address.host);
    }
    if (!token && tokenNeeded) {
        Say(problem + "; without a token nothing is served beyond loopback");
        return kExitCannotRun;
    }

    std::vector<ledsign::link::PortChoice> ports;
    for (const SignConfig& sign : options.signs) {
        ports.push_back(sign.port);
    }
    if (const auto shared = ledsign::link::FindSharedDevice(ports, folder)) {
        Say(EscapeForTerminal(*shared));
        return kExitBadUsage;
    }

    // Ids of this start never repeat those of an earlier one (start_counter.h).
    const std::optional<std::uint64_t> start = TakeStartNumber(folder, problem);
    if (!start) {
        Say(problem);
        return kExitCannotRun;
    }
    SignBoard board(options.signs,
                    {*start, kIdsPerStart, [folder]() -> std::optional<std::uint64_t> {
                         std::string failed;
                         std::optional<std::uint64_t> another = TakeStartNumber(folder, failed);
                         if (!another) {
                             Say(failed + "; ids may repeat after the next start");
                         }
                         return another;
                     }});
    board.OpenHistories(folder / "signs");
    for (const SignSnapshot& sign : board.Signs()) {
        for (const std::string& note : sign.historyNotes) {
            Say(sign.config.name + ": " + note);
        }
    }

    asio::io_context io;
    Api api(board, {token.value_or(std::string()), options.allowedHosts});
    HttpServer server(io, api, board, options.server);
    if (const auto failed = server.Listen()) {
        Say(EscapeForTerminal(*failed));
        return kExitCannotRun;
    }
    LineSettings lines{folder, LockFolder(options)};
    lines.retryInterval = options.retryInterval.value_or(LineSettings::kRetryInterval);
    SignWorks works(board, lines);
    board.SetRunner(&works);
    board.SetEventListener([&server] { server.EventsArrived(); });

    Say("data in " + EscapeForTerminal(folder.string()));
    for (const SignSnapshot& sign : board.Signs()) {
        Say("sign " + sign.config.name + " on " + EscapeForTerminal(sign.portName) +
            (sign.config.fast ? " (fast pace)" : ""));
    }
    if (options.signs.empty()) {
        Say("no signs configured (--sign NAME=PORT): no port is touched");
    }
    const std::vector<std::string> addresses = server.Addresses();
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        Say("listening on http://" + addresses[i] + "/" +
            (HttpServer::NeedsToken(options.server.listen[i].host) ? " (the API needs the token)"
                                                                   : ""));
    }
    works.Start();
    if (!works.RunsInRealTime()) {
        LetTheLinesGoFirst();
    }
    Say("ready");

    int stopSignal = 0;
#ifdef SIGHUP
    asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
#else
    asio::signal_set signals(io, SIGINT, SIGTERM);
#endif
    signals.async_wait([&](const boost::system::error_code& failed, const int signal) {
        if (failed) {
            return;
        }
        stopSignal = signal;
        Notify("STOPPING=1");
        server.Close();
        works.Stop(signal, [&io] { asio::post(io, [&io] { io.stop(); }); });
    });
    Notify("READY=1");
    io.run();
    works.Join();
    Say("ended");
    return stopSignal != 0 ? kExitSignalBase + stopSignal : kExitOk;
}

} // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
#endif
    try {
        const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        const ServeParse parsed = ParseServeCommandLine(arguments);
        if (parsed.error) {
            Say(EscapeForTerminal(*parsed.error));
            std::cerr << "Try 'ledsign-serve --help'.\n";
            return kExitBadUsage;
        }
        switch (parsed.options.action) {
        case ServeOptions::Action::Help:
            std::cout << ServeUsage() << ledsign::link::DataFolderHelp();
            return std::cout.flush() ? kExitOk : kExitCannotRun;
        case ServeOptions::Action::Version:
            std::cout << "ledsign-serve " LEDSIGN_VERSION "\n";
            return std::cout.flush() ? kExitOk : kExitCannotRun;
        default:
            return Serve(parsed.options);
        }
    } catch (const std::exception& error) {
        Say(std::string("internal error: ") + EscapeForTerminal(error.what()));
        return kExitCannotRun;
    }
}
