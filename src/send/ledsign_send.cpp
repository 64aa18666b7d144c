// ledsign-send: sends the sign its four messages from a script, lists the serial devices and
// points the ports com1 to com4 at one of them.

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "ledsign_version.h"
#include "link/data_folder.h"
#ifndef _WIN32
#include "link/uucp_lock_posix.h"
#endif
#include "send/console.h"
#include "send/history_record.h"
#include "send/message_text.h"
#include "send/port_commands.h"
#include "send/port_sender.h"
#include "send/send_options.h"
#include "send/terminal.h"
#include "signtext/frames.h"
#include "signtext/terminal_text.h"

namespace {

namespace fs = std::filesystem;
using ledsign::send::Console;
using ledsign::send::SendOptions;

// The files a run holds open beside its ports (standard streams, history files and locks,
// lock files of the ports as they open), and what each port holds: its line, and a moment
// more while it opens (its lock file; a network port's host lookup, whose answer comes
// through a pipe of its own). The ports open at the same time.
constexpr std::size_t kFilesBesidePorts = 64;
constexpr std::size_t kFilesPerPort = 3;

std::string Hex(const std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, text.empty() ? "%02X" : " %02X", byte);
        text += digits;
    }
    return text;
}

// Where the lock files of serial programs go. Windows itself keeps a port to one program at a
// time and has no such files.
fs::path PortLockFolder(const SendOptions& options) {
#ifdef _WIN32
    static_cast<void>(options);
    return {};
#else
    return options.lockFolder.value_or(ledsign::link::DefaultLockFolder());
#endif
}

int Send(const SendOptions& options, Console& console) {
    // The history and the ports COM1 to COM4; the folder is made only to record in it.
    const fs::path folder = ledsign::link::ChosenDataFolder();
    std::vector<std::string> texts = options.texts;
    std::array<int, ledsign::signtext::kDownloadSlotCount> speeds = options.speeds;
    std::array<int, ledsign::signtext::kDownloadSlotCount> luminances = options.luminances;
    if (options.last) {
        ledsign::send::LastMessages last = ledsign::send::ReadLastMessages(folder);
        for (const std::string& warning : last.warnings) {
            console.Warn(warning);
        }
        if (last.problem) {
            console.Error(*last.problem);
            return ledsign::send::kExitTextRefused;
        }
        texts = std::move(last.texts);
        speeds = last.speeds;
        luminances = last.luminances;
    }

    // A history entry goes through the same clean-up as a text given here: the sign gets
    // what the editor would send, and a text too long is refused, never cut.
    const ledsign::send::PreparedMessages prepared =
        ledsign::send::PrepareMessages(texts, speeds, luminances, options.strict);
    for (const std::string& warning : prepared.warnings) {
        console.Warn(warning);
    }
    if (!prepared.refusals.empty()) {
        for (const std::string& refusal : prepared.refusals) {
            console.Error(refusal);
        }
        return ledsign::send::kExitTextRefused;
    }
    ledsign::signtext::DownloadFrames frames;
    const ledsign::signtext::BuildResult built =
        ledsign::signtext::BuildDownloadFrames(prepared.slots, frames);
    if (!built.ok()) {
        console.Error(ledsign::signtext::BuildFailureMessage(built));
        return ledsign::send::kExitTextRefused;
    }
    if (options.dryRun) {
        std::string lines;
        for (const ledsign::signtext::DownloadFrame& frame : frames) {
            lines += Hex(frame.Bytes()) + "\n";
        }
        ledsign::send::WriteOutput(lines);
        return ledsign::send::kExitOk;
    }

    if (const auto shared = ledsign::link::FindSharedDevice(options.ports, folder)) {
        console.Error(*shared);
        return ledsign::send::kExitBadUsage;
    }
    ledsign::send::RaiseOpenFileLimit(kFilesBesidePorts + kFilesPerPort * options.ports.size());
    // From here until every port is closed again, a signal to end only stops the downloads.
    ledsign::send::StopSignals signals;
    const auto stopped = [&signals] { return signals.Received() != 0; };
    std::size_t columns = ledsign::send::StandardErrorColumns();
    const ledsign::send::SendPlan plan{
        .ports = options.ports,
        .slots = prepared.slots,
        .pace =
            options.fast ? ledsign::download::EchoPace::Fast : ledsign::download::EchoPace::Steady,
        .executableFolder = folder,
        .lockFolder = PortLockFolder(options),
        .stopSignal = &signals.Received(),
        .stopRequest = &signals.StopRequest(),
        .terminalColumns =
            [&] {
                if (signals.TakeResize()) {
                    columns = ledsign::send::StandardErrorColumns();
                }
                return columns;
            },
    };
    const auto record = [&] {
        for (const std::string& warning :
             ledsign::send::RecordDownload(ledsign::link::DataFolder(), prepared.slots,
                                           ledsign::send::kHistoryLockPatience, stopped)
                 .warnings) {
            console.Warn(warning);
        }
    };
    const std::vector<ledsign::send::PortOutcome> outcomes =
        ledsign::send::SendToPorts(plan, record, console);
    for (const ledsign::send::PortOutcome& outcome : outcomes) {
        if (outcome.exitCode == ledsign::send::kExitOk) {
            console.Note(outcome.line);
        } else {
            console.Error(outcome.line);
        }
    }
    if (const int signal = signals.Received(); signal != 0) {
        return ledsign::send::kExitSignalBase + signal;
    }
    return ledsign::send::WorstExitCode(outcomes);
}

// A failed write is the run's failure when nothing else went wrong: a script must never take
// a lost output for success.
int Finish(const int status, Console& console) {
    const int outputError = ledsign::send::OutputError();
    if (outputError != 0) {
        console.Error(std::string("cannot write to standard output: ") +
                      std::strerror(outputError));
    }
    const bool lost = outputError != 0 || console.WriteFailed();
    return lost && status == ledsign::send::kExitOk ? ledsign::send::kExitOutputError : status;
}

int Act(const SendOptions& options, Console& console) {
    switch (options.action) {
    case ledsign::send::Action::Help:
        ledsign::send::WriteOutput(ledsign::send::UsageText());
        return ledsign::send::kExitOk;
    case ledsign::send::Action::Version:
        ledsign::send::WriteOutput("ledsign-send " LEDSIGN_VERSION "\n");
        return ledsign::send::kExitOk;
    case ledsign::send::Action::ListPorts:
        return ledsign::send::ListPorts(options, console);
    case ledsign::send::Action::SetPort:
        return ledsign::send::SetPort(options, console);
    case ledsign::send::Action::Send:
        break;
    }
    return Send(options, console);
}

int Run(const std::vector<std::string_view>& arguments) {
    const ledsign::send::ParseResult parsed = ledsign::send::ParseCommandLine(arguments);
    if (parsed.usageError) {
        Console console(stderr, false, false);
        console.Error(*parsed.usageError);
        console.Hint("Try 'ledsign-send --help' for more.");
        return Finish(ledsign::send::kExitBadUsage, console);
    }
    const SendOptions& options = parsed.options;
    Console console(stderr, !options.quiet && ledsign::send::StandardErrorShowsProgress(),
                    options.quiet);
    return Finish(Act(options, console), console);
}

// Whatever went wrong inside, a script gets a line and a status of its own, never a core
// dump and never the status of a port that cannot be opened.
int InternalError(const char* const what) noexcept {
    try {
        std::fprintf(stderr, "ledsign-send: internal error: %s\n",
                     ledsign::signtext::EscapeForTerminal(what).c_str());
    } catch (...) {
        std::fputs("ledsign-send: internal error\n", stderr);
    }
    return ledsign::send::kExitInternalError;
}

} // namespace

int main(const int argc, char** const argv) {
    // Before anything is opened: a port must never become standard output or error.
    if (!ledsign::send::OpenMissingStandardStreams()) {
        return ledsign::send::kExitInternalError;
    }
    ledsign::send::IgnoreBrokenPipes();
    try {
        const ledsign::send::Utf8Console utf8;
        const std::vector<std::string> arguments = ledsign::send::ProgramArguments(argc, argv);
        return Run(std::vector<std::string_view>(arguments.begin(), arguments.end()));
    } catch (const std::bad_alloc&) {
        return InternalError("out of memory");
    } catch (const std::exception& error) {
        return InternalError(error.what());
    } catch (...) {
        return InternalError("an unknown error");
    }
}
