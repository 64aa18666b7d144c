#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "link/port_listing.h"

namespace ledsign::send {

struct PortLinkResult {
    bool ok = false;
    std::string problem;          // when !ok: what went wrong, for a person
    std::filesystem::path link;   // the COMn entry
    std::filesystem::path target; // what it now points at
};

// Makes the entry COMn in `executableFolder` a symbolic link to `device` (a path, or a name
// under the device folder such as ttyUSB0), by the device's stable by-id name when it has one,
// so the port survives replugging. `device` must be a character device. An existing symbolic
// link or network port file (below) is replaced in one step; any other file there is left
// alone and refused.
PortLinkResult PointPortAt(int port, const std::filesystem::path& device,
                           const std::filesystem::path& executableFolder,
                           const link::DevicePlaces& places = {});

// Makes the entry COMn a small file that holds `url` (socket://HOST:PORT or
// rfc2217://HOST:PORT, as ToString writes it) and a line end, which the editor and
// ledsign-send read as a network port. Replaces what PointPortAt replaces; `target` is the URL.
PortLinkResult PointPortAtUrl(int port, std::string_view url,
                              const std::filesystem::path& executableFolder);

} // namespace ledsign::send