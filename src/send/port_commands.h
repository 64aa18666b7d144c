#pragma once

#include <string_view>

#include "send/console.h"
#include "send/send_options.h"

// --list-ports and --set-port: they read the kernel's serial devices and make symbolic links,
// so they have a source file per platform (port_commands_posix.cpp); a build for a system
// without them gives a source that says so. Each returns the exit status.
namespace ledsign::send {

int ListPorts(const SendOptions& options, Console& console);
int SetPort(const SendOptions& options, Console& console);

// The parts of --help that differ between systems: how -p names a port, the lines of
// --list-ports and --set-port, what --list-ports prints, and some exit statuses.
std::string_view PortOptionHelp();
std::string_view PortCommandsHelp();
std::string_view PortListingHelp();
// The exit statuses that differ: what 0 and 1 cover, and the signals that stop a run.
std::string_view FirstStatusesHelp();
std::string_view StopStatusHelp();
// The files of the folder the history lives in, ending where the folder's rule goes on.
std::string_view FilesHelp();

} // namespace ledsign::send