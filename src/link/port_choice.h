#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ledsign::link {

class SerialLink;

// A port as the programs take it from a person: port 1 to 4 as the editor maps it, a device
// named directly, or a network port by its URL (socket://HOST:PORT, rfc2217://HOST:PORT).
struct PortChoice {
    int number = 0;               // 1 to 4 for com1 to com4, else 0
    std::filesystem::path device; // when number is 0 and there is no URL
    std::string url;              // a network port, as given
    std::string spelling;         // as given, for messages
};

// "com1" to "com4" in any case, as 1 to 4; 0 when the text is no port name at all, -1 when it
// names a port that does not exist (com0, com5).
int PortNumberOf(std::string_view text);

struct PortChoiceParse {
    std::optional<PortChoice> choice;
    std::string problem; // when there is no choice: why, for a person
};

// "com1" to "com4" in any case; a URL (checked only when it is opened, where a bad address is
// that port's error); else a device: a bare name is one under /dev (ttyUSB0), a path is taken
// as it is (on Windows every name is taken as given: \\.\COM7).
PortChoiceParse ParsePortChoice(std::string_view spelling);

// The same port spelt again: com2 and COM2, /dev/ttyUSB0 and ttyUSB0, a URL and the same URL
// with its scheme in capitals.
bool SamePortGiven(const PortChoice& earlier, const PortChoice& choice);

// How a port is named in messages: com1 to com4 for a port, the device path for a device, the
// URL as given for a network port.
std::string PortName(const PortChoice& port);

// Where a port leads: its COMp entry in `portFolder` or /dev/ttySp-1 for a port, the path for
// a device; empty for a network port named by its URL.
std::filesystem::path DeviceOf(const PortChoice& port, const std::filesystem::path& portFolder);

// What a port leads to now, for a person: the device after every symbolic link (/dev/ttyS0 for
// com1 without a COM1 entry, /dev/ttyUSB0 for one that links there; the path itself where the
// links lead nowhere), or the URL of a network port, also one that a COMp file names.
std::string ResolvedDevice(const PortChoice& port, const std::filesystem::path& portFolder);

// The first two ports that lead to the same device (after every symbolic link) or to the same
// network port (a URL, or the URL in a COMp file; HOST:PORT compared, whatever the kind of
// URL), as a message; none when every port has a device of its own. Two links to one sign
// would each get half of its echoes. Each port is looked at once, however many there are.
std::optional<std::string> FindSharedDevice(std::span<const PortChoice> ports,
                                            const std::filesystem::path& portFolder);

// Opens `port` on `line` the way its kind is opened: OpenPort, OpenDevice or OpenUrl.
void OpenChoice(SerialLink& line, const PortChoice& port);

} // namespace ledsign::link
