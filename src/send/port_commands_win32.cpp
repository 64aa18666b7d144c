// --list-ports and --set-port on Windows: there the ports are the system's own COM1 to COM4,
// which Device Manager lists and numbers, so neither exists.

#include "send/port_commands.h"

namespace signsend {

int ListPorts(const SendOptions&, Console& console) {
    console.Error("--list-ports is not available on Windows: Device Manager lists the serial "
                  "ports under \"Ports (COM & LPT)\"");
    return kExitBadUsage;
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

// Windows numbers its ports itself (Device Manager), so there is nothing to list or link.
std::string_view PortCommandsHelp() {
    return {};
}

std::string_view PortListingHelp() {
    return {};
}

std::string_view FirstStatusesHelp() {
    return R"(  0   sent (or printed)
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
      port stops after the byte on its way, is closed and says where it stopped
)";
}

} // namespace signsend
