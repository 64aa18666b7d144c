#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ledsign::link {

// Where the kernel describes its terminals and where their device files are. Always the
// system's own folders, except in tests, which build a fake of both.
struct DevicePlaces {
    std::filesystem::path sysfsRoot = "/sys";    // reads class/tty and the devices behind it
    std::filesystem::path deviceFolder = "/dev"; // holds the devices and serial/by-id
};

// Whether this user may open a device for reading and writing.
struct DeviceAccess {
    enum class State {
        Allowed,
        NoPermission,
        Missing, // the kernel knows the port but there is no device file for it
    };
    State state = State::Missing;
    // When not allowed: the device's group, if joining it would give access ("dialout").
    std::string groupToJoin;
    // The process that holds the port, where a lock on it can be seen.
    std::optional<pid_t> heldBy;
};

// One serial device the kernel has hardware behind.
struct SerialDevice {
    std::string name;           // ttyUSB0
    std::filesystem::path path; // /dev/ttyUSB0
    std::filesystem::path byId; // its /dev/serial/by-id name, or empty
    std::string driver;         // ftdi_sio, cdc_acm, serial8250, ...
    std::string vendorId;       // USB devices only: 0403
    std::string productId;      // USB devices only: 6001
    std::string manufacturer;   // USB devices only, when the device names itself
    std::string product;        // USB devices only: "FT232R USB UART"; on Windows the
                                // device's description ("USB Serial Port")
    std::string friendlyName;   // Windows only: "USB Serial Port (COM3)"
    std::vector<int> ports;     // the ports com1 to com4 that lead to it
    DeviceAccess access;
    // USB serial adapters whose driver tells it: how long the adapter holds received bytes
    // back before it passes them on, in milliseconds ("16"); empty elsewhere.
    std::string latencyTimer;
};

// Who holds a device, where that can be seen (the port locks of other serial programs).
// Empty: nobody is looked up.
using HolderLookup = std::function<std::optional<pid_t>(const std::filesystem::path& device)>;

// Every serial device in /sys/class/tty that has hardware behind it, sorted by name: virtual
// terminals and ttyS ports without a UART are left out. `executableFolder` is where the
// COM1 to COM4 entries are looked for, as the editor looks for them.
// On Windows: every COM port the system knows, from its device list (SetupAPI) with the
// device's names and USB ids, and from its list of serial ports for those the device list
// does not hold (as wine's), sorted by number; `places` and `heldBy` are not used there.
std::vector<SerialDevice> ListSerialDevices(const std::filesystem::path& executableFolder,
                                            const DevicePlaces& places = {},
                                            const HolderLookup& heldBy = {});

// A few words for a person: "/dev/ttyUSB0, FT232R USB UART"; on Windows
// "\\.\COM3, USB Serial Port (COM3)".
std::string DescribeDevice(const SerialDevice& device);

// The same for port 1 to 4 as the editor maps it (its COMp entry or /dev/ttySp-1), also when
// it leads to no serial device: "/dev/ttyS3, no such device", "/dev/pts/4, pseudo-terminal",
// "rfc2217://sign-hall:2000, network port (RFC 2217)".
std::string DescribePort(int port, const std::filesystem::path& executableFolder,
                         const DevicePlaces& places = {});

#ifndef _WIN32
// The stable name of `device` under serial/by-id (which survives replugging into another
// socket), or empty when it has none.
std::filesystem::path StableDeviceName(const std::filesystem::path& device,
                                       const DevicePlaces& places = {});

// Whether a user with `uid` and `groups` may open a device of `mode`, owned by `owner` and
// `group`, for reading and writing, by its permission bits (root always may). When not, names
// the device's group if that group may.
DeviceAccess AccessByPermission(mode_t mode, uid_t owner, gid_t group, uid_t uid,
                                std::span<const gid_t> groups);
#endif

} // namespace ledsign::link