#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "download/downloader.h"
#include "link/one_shot_event.h"
#include "link/port_choice.h"
#include "send/console.h"
#include "send/send_options.h"
#include "signtext/frames.h"

namespace ledsign::send {

// One download of the same four slots to one or more ports.
struct SendPlan {
    std::vector<PortChoice> ports;
    std::array<signtext::MessageSlot, signtext::kDownloadSlotCount> slots{};
    download::EchoPace pace = download::EchoPace::Steady;
    std::filesystem::path executableFolder; // where COM1 to COM4 are looked for
    std::filesystem::path lockFolder;       // the port locks; empty for none
    // Once it holds a signal's number, every port stops before its next byte (none: never).
    const std::atomic<int>* stopSignal = nullptr;
    // Set with it: a network port being opened gives up at once (none: it opens on).
    const link::OneShotEvent* stopRequest = nullptr;
    // The terminal's width in columns, asked before each drawing of the progress lines, which
    // are cut to fit; 0 (or none) for no limit.
    std::function<std::size_t()> terminalColumns{};
};

// What the download to one port came to.
struct PortOutcome {
    std::string name; // com1, or the device as given
    int exitCode = kExitOk;
    std::string line; // for standard error: "com2: frame 1 byte 3 (0x05) came back as 0xFA"
};

// Opens every port of the plan at the same time (a network port within its connect time, or
// until a stop signal; then its line says where it stopped), then downloads to all that opened
// at once, each with its own link and download engine, in the editor's order (port,
// frames, history, then the bytes): on Linux all on this thread in one event loop, on Windows
// each in a thread of its own (PortRunner). `record` is called once, before any byte goes out on
// any port; when no port opens (or the frames cannot be built, or a stop signal has come) it is
// never called. Progress lines are drawn on `console` while the downloads run, when it shows
// progress. A stop signal ends each download before its next byte; a port whose thread cannot
// be started (Windows) ends as an internal error. Every port is closed before this returns. The
// outcomes come in the plan's order.
std::vector<PortOutcome> SendToPorts(const SendPlan& plan, const std::function<void()>& record,
                                     Console& console);

// The exit status of a run to several ports: the highest of theirs. The codes a download can
// end with rank by how far the sign may be from showing the messages: a wrong echo (it may
// show something else) before no response (part of the messages) before a port that did not
// open (that sign still shows what it showed) before sent.
int WorstExitCode(std::span<const PortOutcome> outcomes);

} // namespace ledsign::send