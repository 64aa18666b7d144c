#pragma once

#include <filesystem>
#include <span>

#include "link/serial_link.h"
#include "send/send_options.h"

namespace ledsign::send {

// One port to open: what was asked for, and the link that opens it.
struct PortOpening {
    const PortChoice* port = nullptr;
    link::SerialLink* link = nullptr;
};

// Opens every port on its link, all at the same time, so that servers that never answer cost
// one connect limit between them, not one each: a network port (a URL, or comN whose COMN
// entry holds one) opens on a thread of its own; a serial port opens here, before them, as
// it takes only a moment. A port that gets no thread (a process limit) opens here once the
// others are on their way. Returns when every port is open or has failed; each link's
// LastPortError says why. `executableFolder` is where COM1 to COM4 are looked for.
void OpenAtOnce(std::span<const PortOpening> openings,
                const std::filesystem::path& executableFolder);

} // namespace ledsign::send
