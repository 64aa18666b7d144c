// --list-ports and --set-port on Windows: the ports are the system's own COM ports, listed from
// its device list; Device Manager numbers them, so there is nothing to link.

#include <string>
#include <vector>

#include "link/data_folder.h"
#include "link/port_listing.h"
#include "link/port_naming.h"
#include "send/listing_fields.h"
#include "send/port_commands.h"
#include "signtext/terminal_text.h"

namespace ledsign::send {

namespace {

std::string ListingLine(const link::SerialDevice& device) {
    return device.path.string() + " name=" + QuotedLabel(device.friendlyName) +
           " driver=" + OrDash(device.driver) +
           " usb=" + UsbIds(device.vendorId, device.productId) +
           " manufacturer=" + QuotedLabel(device.manufacturer) +
           " product=" + QuotedLabel(device.product) + " com=" + PortList(device.ports);
}

} // namespace

int ListPorts(const SendOptions&, Console& console) {
    const std::vector<link::SerialDevice> devices =
        link::ListSerialDevices(link::ChosenDataFolder());
    // Device and driver names come from outside: shown, never obeyed.
    std::string listing;
    for (const link::SerialDevice& device : devices) {
        listing += signtext::EscapeForTerminal(ListingLine(device)) + "\n";
    }
    WriteOutput(listing);
    if (devices.empty()) {
        console.Note("no serial ports found");
    }
    return kExitOk;
}

int SetPort(const SendOptions&, Console& console) {
    console.Error("--set-port is not available on Windows: com1 to com4 are the system's COM1 "
                  "to COM4; Device Manager gives a port its number (Port Settings, Advanced)");
    return kExitBadUsage;
}

std::string_view PortOptionHelp() {
    return R"(  -p, --port PORT        com1 to com4 (the system's COM1 to COM4), a port by its
                         device name such as \\.\COM7, or a sign on the network:
                         socket://HOST:PORT (a TCP byte stream) or rfc2217://HOST:PORT
                         (a Telnet COM port server) (default com1); given more than
                         once, the messages go to every port at once
)";
}

// Windows numbers its ports itself (Device Manager), so there is nothing to link.
std::string_view PortCommandsHelp() {
    return R"(      --list-ports       list the system's COM ports, one line each, and exit
)";
}

std::string_view PortListingHelp() {
    return R"help(  --list-ports   one line per COM port:
                 PATH name="TEXT" driver=NAME usb=VVVV:PPPP manufacturer="TEXT"
                 product="TEXT" com=com3
                 (name is the port's name in Device Manager, "USB Serial Port
                 (COM3)"; a field without a value reads -, a name the device does
                 not give reads ""; com names the port of the editor, com1 to com4)
)help";
}

std::string_view FirstStatusesHelp() {
    return R"(  0   sent (or printed, listed)
  1   a port cannot be opened, with the reason
)";
}

std::string_view FilesHelp() {
    return R"(Files: the history files HistoryMsg1.ini to HistoryMsg8.ini and their lock
.HistoryMsg.lock live in one folder, which the editor uses too:
)";
}

// Numbered as on other systems: Ctrl-C as SIGINT, a closing console as SIGHUP.
std::string_view StopStatusHelp() {
    return R"(  129, 130
      stopped by closing the console (129) or by Ctrl-C or Ctrl-Break (130): each
      port stops after the byte on its way (a network port still opening, at once),
      is closed and says where it stopped
)";
}

} // namespace ledsign::send