#include "command_line.h"

#include "ledsign_version.h"
#include "link/data_folder.h"

namespace ledsign::app {

namespace {

constexpr std::string_view kUsage = R"(Usage: ledsign-editor [--help | --version]
Opens the window of the LED Sign Editor: type up to four messages for the LED message
sign, set a speed and a luminance (1 to 9) for each, pick the port (com1 to com4) and
press Download. Every byte goes out at 9600 baud 8N1 and must come back as an echo
before the next one is sent. Each slot keeps a history of downloaded messages. The
editor takes no other arguments.

  --help       show this help and exit
  --version    show the version and exit

Ports: com1 to com4 are the entries COM1 to COM4 in the folder of Files below (symbolic
links to devices, made by ledsign-send --set-port or by ledsign-sim, or small files that
hold a network port's URL, socket://HOST:PORT or rfc2217://HOST:PORT), else /dev/ttyS0
to /dev/ttyS3.

Exit status:
  0   the window was closed (also by SIGINT, SIGTERM or SIGHUP, once the history is
      saved), or --help or --version answered
  1   there is no graphical display to open the window on

Files: the history files HistoryMsg1.ini to HistoryMsg8.ini, their lock
.HistoryMsg.lock and the ports COM1 to COM4 live in one folder, which ledsign-send and
ledsign-sim use too:
)";

std::string Usage() {
    return std::string(kUsage) + link::DataFolderHelp();
}

} // namespace

std::optional<std::string> CommandLineAnswer(const std::span<const std::string_view> arguments) {
    for (const std::string_view argument : arguments) {
        if (argument == "--help") {
            return Usage();
        }
        if (argument == "--version") {
            return "ledsign-editor " LEDSIGN_VERSION "\n";
        }
    }
    return std::nullopt;
}

} // namespace ledsign::app