/*
 * Carries out --list-ports and --set-port on POSIX systems and gives their help text. A listing
 * finds the serial devices under the sysfs root and device folder from the options, and names each
 * one's holder from its UUCP lock. It then adds the network ports that COMn files in the data
 * folder name, and notes any COMn entry that no line covers. Every printed line goes through
 * terminal escaping. Setting a port makes the data folder and points COMn at a device or writes a
 * file holding a URL. A failure returns the port-error status.
 */
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "link/data_folder.h"
#include "link/port_listing.h"
#include "link/port_naming.h"
#include "link/port_url.h"
#include "link/uucp_lock_posix.h"
#include "send/listing_fields.h"
#include "send/port_commands.h"
#include "send/port_link.h"
#include "signtext/terminal_text.h"

namespace ledsign::send {

namespace {

namespace fs = std::filesystem;

// ListPorts and SetPort both use these places, so a device the listing finds is looked up the same
// way when it is linked.
link::DevicePlaces PlacesOf(const SendOptions& options) {
    return {.sysfsRoot = options.sysfsRoot, .deviceFolder = options.deviceFolder};
}

// Any access state other than Allowed or NoPermission prints missing. Latency is added only when
// the driver reported one, so otherwise the line ends with held-by.
std::string ListingLine(const link::SerialDevice& device) {
    const link::DeviceAccess& access = device.access;
    const char* state = "missing";
    if (access.state == link::DeviceAccess::State::Allowed) {
        state = "yes";
    } else if (access.state == link::DeviceAccess::State::NoPermission) {
        state = "no";
    }
    return device.path.string() + " by-id=" + OrDash(device.byId.string()) +
           " driver=" + OrDash(device.driver) +
           " usb=" + UsbIds(device.vendorId, device.productId) +
           " manufacturer=" + QuotedLabel(device.manufacturer) +
           " product=" + QuotedLabel(device.product) + " com=" + PortList(device.ports) +
           " access=" + state + " join=" + OrDash(access.groupToJoin) +
           " held-by=" + (access.heldBy ? std::to_string(*access.heldBy) : "-") +
           (device.latencyTimer.empty() ? "" : " latency=" + device.latencyTimer + "ms");
}

// One line per network port that a COMp file names, with the ports that lead to it:
// "rfc2217://sign-hall:2001 network=rfc2217 com=com2". A file whose URL does not parse gets
// no line (a note says what is wrong with it).
std::vector<std::pair<std::string, std::vector<int>>> NetworkPorts(const fs::path& folder) {
    std::vector<std::pair<std::string, std::vector<int>>> found;
    // An empty folder means no data folder was chosen. The loop then never runs and no network
    // port is found.
    for (int port = link::kFirstPort; port <= link::kLastPort && !folder.empty(); ++port) {
        const std::optional<std::string> text =
            link::PortUrlInEntry(link::DevicePathForPort(port, folder));
        // A missing entry, or one that holds no URL, gets an empty parse whose url is absent. It
        // is skipped just like a URL that does not parse.
        const link::PortUrlParse parsed = text ? link::ParsePortUrl(*text) : link::PortUrlParse{};
        if (!parsed.url) {
            continue;
        }
        // Any protocol other than RFC 2217 is labelled socket.
        const bool telnet = parsed.url->protocol == link::PortUrl::Protocol::Rfc2217;
        const std::string line =
            link::ToString(*parsed.url) + (telnet ? " network=rfc2217" : " network=socket");
        const auto same =
            std::ranges::find(found, line, [](const auto& item) { return item.first; });
        if (same != found.end()) {
            same->second.push_back(port);
        } else {
            found.push_back({line, {port}});
        }
    }
    return found;
}

} // namespace

int ListPorts(const SendOptions& options, Console& console) {
    // Only read: a listing makes no folder.
    const fs::path folder = link::ChosenDataFolder();
    const link::DevicePlaces places = PlacesOf(options);
    // Who holds a port is what its lock file says, the way other serial programs tell it; a
    // lock of a process that has ended holds nothing.
    const fs::path lockFolder = options.lockFolder.value_or(link::DefaultLockFolder());
    // Returns a pid only for a live lock. With an empty lock folder, every device shows held-by=-.
    const link::HolderLookup holder =
        [&lockFolder](const fs::path& device) -> std::optional<pid_t> {
        if (lockFolder.empty()) {
            return std::nullopt;
        }
        const link::LockHolder lock = link::ReadUucpLock(lockFolder, device);
        if (lock.state != link::LockHolder::State::Live) {
            return std::nullopt;
        }
        return static_cast<pid_t>(lock.pid);
    };
    // Devices come first and network ports after them, in the order PortListingHelp describes.
    const std::vector<link::SerialDevice> devices = link::ListSerialDevices(folder, places, holder);
    // Names and sysfs strings come from outside: shown, never obeyed, on a terminal too.
    std::string listing;
    for (const link::SerialDevice& device : devices) {
        listing += signtext::EscapeForTerminal(ListingLine(device)) + "\n";
    }
    const auto network = NetworkPorts(folder);
    for (const auto& [line, ports] : network) {
        listing += signtext::EscapeForTerminal(line + " com=" + PortList(ports)) + "\n";
    }
    WriteOutput(listing);
    // The note is given only when both the device list and the network list are empty.
    if (devices.empty() && network.empty()) {
        console.Note("no serial devices found");
    }
    // A port set to something that is no serial device (the simulator's pseudo-terminal, an
    // adapter that is unplugged) is worth a word, since no line above shows it.
    for (int port = link::kFirstPort; port <= link::kLastPort; ++port) {
        // Passing error_code keeps an unreadable entry from throwing. Such an entry is then
        // treated as missing and skipped.
        std::error_code error;
        const fs::path entry = folder / ("COM" + std::to_string(port));
        // symlink_status looks at the entry itself, so a dangling link still counts and gets its
        // note below.
        if (folder.empty() || !fs::exists(fs::symlink_status(entry, error))) {
            continue;
        }
        const auto leadsHere = [port](const auto& ports) {
            return std::ranges::find(ports, port) != ports.end();
        };
        // A port is covered if any device line's or network line's com list holds it. Only entries
        // no line mentions get a note.
        const bool listed =
            std::ranges::any_of(devices,
                                [&](const auto& device) { return leadsHere(device.ports); }) ||
            std::ranges::any_of(network, [&](const auto& item) { return leadsHere(item.second); });
        if (!listed) {
            console.Note("com" + std::to_string(port) + " leads to " +
                         link::DescribePort(port, folder, places));
        }
    }
    // Always succeeds: an empty listing is only noted, never an error.
    return kExitOk;
}

int SetPort(const SendOptions& options, Console& console) {
    // Made on first use: the link or the file goes into it.
    const fs::path folder = link::DataFolder();
    // An empty URL selects the device form of --set-port, which links COMn to the device. A URL
    // selects the form that writes the URL into COMn.
    const PortLinkResult result =
        options.setPortUrl.empty()
            ? PointPortAt(options.setPortNumber, options.setPortDevice, folder, PlacesOf(options))
            : PointPortAtUrl(options.setPortNumber, options.setPortUrl, folder);
    if (!result.ok) {
        console.Error(result.problem);
        return kExitPortError;
    }
    // The note names the target that PointPortAt or PointPortAtUrl reported.
    console.Note("com" + std::to_string(options.setPortNumber) + " now leads to " +
                 result.target.string());
    return kExitOk;
}

std::string_view PortOptionHelp() {
    return R"(  -p, --port PORT        com1 to com4 as the editor maps them (the entry COMn in the
                         folder of Files below, else /dev/ttyS0 to /dev/ttyS3), a
                         device path, a device name under /dev such as ttyUSB0, or a
                         sign on the network: socket://HOST:PORT (a TCP byte stream)
                         or rfc2217://HOST:PORT (a Telnet COM port server) (default
                         com1); given more than once, the messages go to every port
                         at once
)";
}

std::string_view PortCommandsHelp() {
    return R"(      --list-ports       list the serial devices and the network ports that com1 to
                         com4 lead to, one line each, and exit
      --set-port N DEVICE
                         point comN (N is 1 to 4) at DEVICE: makes COMN in the
                         folder of Files a symbolic link to DEVICE's /dev/serial/by-id
                         name when it has one, else to DEVICE
      --set-port N URL   point comN at a network port: makes COMN a small file that
                         holds the URL (socket://HOST:PORT or rfc2217://HOST:PORT);
                         either form replaces a symbolic link or such a file, never
                         any other file
)";
}

std::string_view PortListingHelp() {
    return R"(  --list-ports   one line per device:
                 PATH by-id=PATH driver=NAME usb=VVVV:PPPP manufacturer="TEXT"
                 product="TEXT" com=com1,com2 access=yes|no|missing join=GROUP
                 held-by=PID [latency=MSms]
                 (a field without a value reads -, a name the device does not give
                 reads ""; join names the group that would give access, held-by the
                 process that holds the port by its lock file; latency, where the
                 adapter's driver tells it, how long the adapter holds received
                 bytes back), then one line per network port:
                 URL network=socket|rfc2217 com=com1,com2
)";
}

std::string_view FirstStatusesHelp() {
    return R"(  0   sent (or printed, listed, linked)
  1   a port cannot be opened, with the reason (also a port that is the terminal
      ledsign-send runs in, which is left alone); --set-port: the link cannot be made
      (DEVICE missing or not a serial device, URL not a network port, COMN neither
      a symbolic link nor a network port's file)
)";
}

std::string_view FilesHelp() {
    return R"(Files: the history files HistoryMsg1.ini to HistoryMsg8.ini, their lock
.HistoryMsg.lock and the ports COM1 to COM4 live in one folder, which the editor and
ledsign-sim use too:
)";
}

// Each status is 128 plus the signal's number: SIGHUP 1, SIGINT 2 and SIGTERM 15 give 129, 130 and
// 143.
std::string_view StopStatusHelp() {
    return R"(  129, 130, 143
      stopped by SIGHUP, SIGINT or SIGTERM (128 + the signal's number): each port
      stops after the byte on its way (a network port still opening, at once), is
      closed and says where it stopped
)";
}

} // namespace ledsign::send
