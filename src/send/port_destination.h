#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "send/send_options.h"

namespace ledsign::send {

// How a port is named in messages: com1 to com4 for a port, the device path for a device, the
// URL as given for a network port.
std::string PortName(const PortChoice& port);

// Where a port leads: its COMp entry or /dev/ttySp-1 for a port, the path for a device; empty
// for a network port named by its URL.
std::filesystem::path DeviceOf(const PortChoice& port,
                               const std::filesystem::path& executableFolder);

// The first two ports that lead to the same device (after every symbolic link) or to the same
// network port (-p URL, or the URL in a COMp file; HOST:PORT compared, whatever the kind of
// URL), as a message; none when every port has a device of its own. Two links to one sign
// would each get half of its echoes. Each port is looked at once, however many there are.
std::optional<std::string> FindSharedDevice(std::span<const PortChoice> ports,
                                            const std::filesystem::path& executableFolder);

} // namespace ledsign::send
