// ledsign-send: sends the sign its four messages from a script, lists the serial devices and
// points the ports com1 to com4 at one of them.

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "link/port_naming.h"
#ifndef _WIN32
#include "link/uucp_lock.h"
#endif
#include "send/console.h"
#include "send/history_record.h"
#include "send/message_text.h"
#include "send/port_commands.h"
#include "send/port_sender.h"
#include "send/send_options.h"
#include "send/terminal.h"
#include "signtext/frames.h"

namespace {

namespace fs = std::filesystem;
using signsend::Console;
using signsend::SendOptions;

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
    return options.lockFolder.value_or(signlink::DefaultLockFolder());
#endif
}

int Send(const SendOptions& options, Console& console) {
    const fs::path folder = signlink::ExecutableFolder();
    std::vector<std::string> texts = options.texts;
    std::array<int, signtext::kDownloadSlotCount> speeds = options.speeds;
    std::array<int, signtext::kDownloadSlotCount> luminances = options.luminances;
    if (options.last) {
        signsend::LastMessages last = signsend::ReadLastMessages(folder);
        for (const std::string& warning : last.warnings) {
            console.Warn(warning);
        }
        if (last.problem) {
            console.Error(*last.problem);
            return signsend::kExitTextRefused;
        }
        texts = std::move(last.texts);
        speeds = last.speeds;
        luminances = last.luminances;
    }

    // A history entry goes through the same clean-up as a text given here: the sign gets
    // what the editor would send, and a text too long is refused, never cut.
    const signsend::PreparedMessages prepared =
        signsend::PrepareMessages(texts, speeds, luminances, options.strict);
    for (const std::string& warning : prepared.warnings) {
        console.Warn(warning);
    }
    if (!prepared.refusals.empty()) {
        for (const std::string& refusal : prepared.refusals) {
            console.Error(refusal);
        }
        return signsend::kExitTextRefused;
    }
    signtext::DownloadFrames frames;
    const signtext::BuildResult built = signtext::BuildDownloadFrames(prepared.slots, frames);
    if (!built.ok()) {
        console.Error(signtext::BuildFailureMessage(built));
        return signsend::kExitTextRefused;
    }
    if (options.dryRun) {
        for (const signtext::DownloadFrame& frame : frames) {
            std::printf("%s\n", Hex(frame.Bytes()).c_str());
        }
        std::fflush(stdout);
        return signsend::kExitOk;
    }

    if (const auto shared = signsend::FindSharedDevice(options.ports, folder)) {
        console.Error(*shared);
        return signsend::kExitBadUsage;
    }
    const signsend::SendPlan plan{
        .ports = options.ports,
        .slots = prepared.slots,
        .pace = options.fast ? signlink::EchoPace::Fast : signlink::EchoPace::Steady,
        .executableFolder = folder,
        .lockFolder = PortLockFolder(options),
    };
    const auto record = [&] {
        for (const std::string& warning :
             signsend::RecordDownload(folder, prepared.slots).warnings) {
            console.Warn(warning);
        }
    };
    const std::vector<signsend::PortOutcome> outcomes =
        signsend::SendToPorts(plan, record, console);
    for (const signsend::PortOutcome& outcome : outcomes) {
        if (outcome.exitCode == signsend::kExitOk) {
            console.Note(outcome.line);
        } else {
            console.Error(outcome.line);
        }
    }
    return signsend::WorstExitCode(outcomes);
}

int Run(const std::vector<std::string_view>& arguments) {
    const signsend::ParseResult parsed = signsend::ParseCommandLine(arguments);
    if (parsed.usageError) {
        std::fprintf(stderr, "ledsign-send: %s\nTry 'ledsign-send --help' for more.\n",
                     parsed.usageError->c_str());
        return signsend::kExitBadUsage;
    }
    const SendOptions& options = parsed.options;
    Console console(stderr, !options.quiet && signsend::StandardErrorShowsProgress(),
                    options.quiet);
    switch (options.action) {
    case signsend::Action::Help:
        std::fwrite(signsend::UsageText().data(), 1, signsend::UsageText().size(), stdout);
        return signsend::kExitOk;
    case signsend::Action::Version:
        std::printf("ledsign-send %s\n", LEDSIGN_VERSION);
        return signsend::kExitOk;
    case signsend::Action::ListPorts:
        return signsend::ListPorts(options, console);
    case signsend::Action::SetPort:
        return signsend::SetPort(options, console);
    case signsend::Action::Send:
        break;
    }
    return Send(options, console);
}

} // namespace

int main(const int argc, char** const argv) {
    try {
        signsend::ShowUtf8Output();
        const std::vector<std::string> arguments = signsend::ProgramArguments(argc, argv);
        return Run(std::vector<std::string_view>(arguments.begin(), arguments.end()));
    } catch (const std::exception& error) {
        // Whatever went wrong, a script gets a line and a status, never a core dump.
        std::fprintf(stderr, "ledsign-send: %s\n", error.what());
        return signsend::kExitPortError;
    }
}
