// ledsign-send: sends the sign its four messages from a script, lists the serial devices and
// points the ports com1 to com4 at one of them.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "link/port_listing.h"
#include "link/port_naming.h"
#include "send/message_text.h"
#include "send/port_link.h"
#include "send/send_options.h"
#include "signtext/frames.h"

namespace {

namespace fs = std::filesystem;
using signsend::SendOptions;

void Note(const std::string& text) {
    std::fprintf(stderr, "ledsign-send: %s\n", text.c_str());
}

int Fail(const std::string& text, const int status) {
    Note(text);
    return status;
}

signlink::DevicePlaces PlacesOf(const SendOptions& options) {
    return {.sysfsRoot = options.sysfsRoot, .deviceFolder = options.deviceFolder};
}

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

// A device's own name strings, quoted so a script can split the line on spaces.
std::string QuotedLabel(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted.push_back('\\');
        }
        quoted.push_back(c);
    }
    return quoted + "\"";
}

std::string ListingLine(const signlink::SerialDevice& device) {
    std::string ports;
    for (const int port : device.ports) {
        ports += (ports.empty() ? "com" : ",com") + std::to_string(port);
    }
    const signlink::DeviceAccess& access = device.access;
    const char* state = "missing";
    if (access.state == signlink::DeviceAccess::State::Allowed) {
        state = "yes";
    } else if (access.state == signlink::DeviceAccess::State::NoPermission) {
        state = "no";
    }
    return device.path.string() + " by-id=" + OrDash(device.byId.string()) +
           " driver=" + OrDash(device.driver) +
           " usb=" + (device.vendorId.empty() ? "-" : device.vendorId + ":" + device.productId) +
           " manufacturer=" + QuotedLabel(device.manufacturer) +
           " product=" + QuotedLabel(device.product) + " com=" + OrDash(ports) +
           " access=" + state + " join=" + OrDash(access.groupToJoin) +
           " held-by=" + (access.heldBy ? std::to_string(*access.heldBy) : "-");
}

int ListPorts(const SendOptions& options) {
    const fs::path folder = signlink::ExecutableFolder();
    const signlink::DevicePlaces places = PlacesOf(options);
    // Who holds a port can only be told once the link reads the other programs' port locks;
    // that reader goes in as the third argument here.
    const std::vector<signlink::SerialDevice> devices = signlink::ListSerialDevices(folder, places);
    for (const signlink::SerialDevice& device : devices) {
        std::printf("%s\n", ListingLine(device).c_str());
    }
    std::fflush(stdout);
    if (options.quiet) {
        return signsend::kExitOk;
    }
    if (devices.empty()) {
        Note("no serial devices found");
    }
    // A port set to something that is no serial device (the simulator's pseudo-terminal, an
    // adapter that is unplugged) is worth a word, since no line above shows it.
    for (int port = signlink::kFirstPort; port <= signlink::kLastPort; ++port) {
        std::error_code error;
        const fs::path entry = folder / ("COM" + std::to_string(port));
        if (folder.empty() || !fs::exists(fs::symlink_status(entry, error))) {
            continue;
        }
        const bool listed = std::ranges::any_of(devices, [port](const auto& device) {
            return std::ranges::find(device.ports, port) != device.ports.end();
        });
        if (!listed) {
            Note("com" + std::to_string(port) + " leads to " +
                 signlink::DescribePort(port, folder, places));
        }
    }
    return signsend::kExitOk;
}

int SetPort(const SendOptions& options) {
    const signsend::PortLinkResult result =
        signsend::PointPortAt(options.setPortNumber, options.setPortDevice,
                              signlink::ExecutableFolder(), PlacesOf(options));
    if (!result.ok) {
        return Fail(result.problem, signsend::kExitPortError);
    }
    if (!options.quiet) {
        Note("com" + std::to_string(options.setPortNumber) + " now leads to " +
             result.target.string());
    }
    return signsend::kExitOk;
}

std::string Hex(const std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, text.empty() ? "%02X" : " %02X", byte);
        text += digits;
    }
    return text;
}

int Send(const SendOptions& options) {
    if (options.last) {
        return Fail("--last is not built into this version yet; nothing was sent",
                    signsend::kExitNotYet);
    }
    const signsend::PreparedMessages prepared = signsend::PrepareMessages(
        options.texts, options.speeds, options.luminances, options.strict);
    for (const std::string& warning : prepared.warnings) {
        Note("warning: " + warning);
    }
    if (!prepared.refusals.empty()) {
        for (const std::string& refusal : prepared.refusals) {
            Note(refusal);
        }
        return signsend::kExitTextRefused;
    }
    signtext::DownloadFrames frames;
    const signtext::BuildResult built = signtext::BuildDownloadFrames(prepared.slots, frames);
    if (!built.ok()) {
        return Fail(signtext::BuildFailureMessage(built), signsend::kExitTextRefused);
    }
    if (options.dryRun) {
        for (const signtext::DownloadFrame& frame : frames) {
            std::printf("%s\n", Hex(frame.Bytes()).c_str());
        }
        std::fflush(stdout);
        return signsend::kExitOk;
    }
    return Fail("sending is not built into this version yet; nothing was sent (--dry-run "
                "shows the frames)",
                signsend::kExitNotYet);
}

} // namespace

int main(const int argc, char** const argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const signsend::ParseResult parsed = signsend::ParseCommandLine(arguments);
    if (parsed.usageError) {
        std::fprintf(stderr, "ledsign-send: %s\nTry 'ledsign-send --help' for more.\n",
                     parsed.usageError->c_str());
        return signsend::kExitBadUsage;
    }
    const SendOptions& options = parsed.options;
    switch (options.action) {
    case signsend::Action::Help:
        std::fwrite(signsend::UsageText().data(), 1, signsend::UsageText().size(), stdout);
        return signsend::kExitOk;
    case signsend::Action::Version:
        std::printf("ledsign-send %s\n", LEDSIGN_VERSION);
        return signsend::kExitOk;
    case signsend::Action::ListPorts:
        return ListPorts(options);
    case signsend::Action::SetPort:
        return SetPort(options);
    case signsend::Action::Send:
        break;
    }
    return Send(options);
}
