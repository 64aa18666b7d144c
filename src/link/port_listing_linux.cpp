#include "link/port_listing.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>

#include "link/port_naming.h"
#include "link/port_url.h"
#include "signtext/terminal_text.h"

namespace ledsign::link {

namespace fs = std::filesystem;

namespace {

// Deep enough for any USB hub chain: the tty sits a few levels below its USB device.
constexpr int kMaxLevelsUpToUsbDevice = 12;
constexpr std::size_t kMaxAttributeSize = 256;
// The kernel's port type for a ttyS line it found no UART behind.
constexpr std::string_view kNoUartType = "0";

// The first line of a small sysfs attribute, without its line end; empty when unreadable.
std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    std::array<char, kMaxAttributeSize> buffer{};
    in.read(buffer.data(), buffer.size());
    std::string_view text(buffer.data(), static_cast<std::size_t>(in.gcount()));
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    // A device's name strings come from the device itself: whatever they hold must reach a
    // terminal or a tooltip shown, never obeyed.
    return signtext::EscapeForTerminal(text);
}

bool Inside(const fs::path& path, const fs::path& root) {
    const fs::path relative = path.lexically_relative(root);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// The USB device above a tty's device in the sysfs tree: the first folder upwards with an
// idVendor attribute (a usb-serial port or a CDC ACM interface sits one or two levels below).
void ReadUsbDetails(const fs::path& deviceLink, const DevicePlaces& places, SerialDevice& device) {
    std::error_code error;
    const fs::path root = fs::canonical(places.sysfsRoot, error);
    fs::path folder = fs::canonical(deviceLink, error);
    if (error) {
        return;
    }
    for (int level = 0; level < kMaxLevelsUpToUsbDevice && Inside(folder, root); ++level) {
        if (fs::exists(folder / "idVendor", error)) {
            device.vendorId = ReadAttribute(folder / "idVendor");
            device.productId = ReadAttribute(folder / "idProduct");
            device.manufacturer = ReadAttribute(folder / "manufacturer");
            device.product = ReadAttribute(folder / "product");
            return;
        }
        folder = folder.parent_path();
    }
}

// The entries of a folder, none when it cannot be read. (A range-for over a directory_iterator
// would throw on an error halfway.)
std::vector<fs::path> EntriesOf(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    return entries;
}

// The driver of a tty's device. Newer kernels put the serial core's own "port" and "ctrl"
// devices (bus serial-base) between a UART and its tty; the driver that names the hardware
// is the first one above them.
std::string DriverOf(const fs::path& deviceLink) {
    std::error_code error;
    fs::path folder = fs::canonical(deviceLink, error);
    for (int level = 0; !error && level < kMaxLevelsUpToUsbDevice; ++level) {
        const fs::path driver = fs::read_symlink(folder / "driver", error);
        if (error) {
            return {};
        }
        if (driver.parent_path().parent_path().filename() != "serial-base") {
            return driver.filename().string();
        }
        folder = folder.parent_path();
    }
    return {};
}

// Two names for one device: a by-id link and the device file, or two device files for the
// same device number. (std::filesystem::equivalent refuses to compare device files.)
// Where a chain of symbolic links ends, also when it ends nowhere: a port linked to an adapter
// that is unplugged names that adapter.
fs::path FinalTarget(fs::path path) {
    constexpr int kMaxLinks = 40; // as the kernel's own limit
    std::error_code error;
    for (int hop = 0; hop < kMaxLinks && fs::is_symlink(fs::symlink_status(path, error)); ++hop) {
        const fs::path next = fs::read_symlink(path, error);
        if (error) {
            break;
        }
        path = (next.is_absolute() ? next : path.parent_path() / next).lexically_normal();
    }
    const fs::path resolved = fs::canonical(path, error);
    return error ? path : resolved;
}

bool SameDevice(const fs::path& a, const fs::path& b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) {
        return false;
    }
    if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode)) {
        return first.st_rdev == second.st_rdev;
    }
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::vector<gid_t> GroupsOfThisProcess() {
    std::vector<gid_t> groups{::getegid()};
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> more(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, more.data());
        if (got > 0) {
            groups.insert(groups.end(), more.begin(), more.begin() + got);
        }
    }
    return groups;
}

std::string GroupName(const gid_t group) {
    std::vector<char> buffer(4096);
    ::group entry{};
    ::group* found = nullptr;
    while (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1U << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    return found != nullptr ? std::string(found->gr_name) : std::to_string(group);
}

DeviceAccess AccessOf(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return {};
    }
    // The kernel has the last word (an access list may let a desktop user in, a security
    // module may keep root out); the permission bits only tell which group would help.
    const std::vector<gid_t> groups = GroupsOfThisProcess();
    DeviceAccess access =
        AccessByPermission(status.st_mode, status.st_uid, status.st_gid, ::geteuid(), groups);
    const bool mayOpen = ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    access.state = mayOpen ? DeviceAccess::State::Allowed : DeviceAccess::State::NoPermission;
    if (mayOpen) {
        access.groupToJoin.clear();
    }
    return access;
}

// ttyUSB2 before ttyUSB10: names compare by their stem, then by their trailing number.
bool NaturalLess(const std::string& a, const std::string& b) {
    const auto split = [](const std::string& name) {
        const std::size_t digits = name.find_last_not_of("0123456789") + 1;
        unsigned long number = 0;
        std::from_chars(name.data() + digits, name.data() + name.size(), number);
        return std::pair(std::string_view(name).substr(0, digits), number);
    };
    const auto left = split(a);
    const auto right = split(b);
    return left != right ? left < right : a < b;
}

} // namespace

DeviceAccess AccessByPermission(const mode_t mode, const uid_t owner, const gid_t group,
                                const uid_t uid, const std::span<const gid_t> groups) {
    DeviceAccess access;
    const bool inGroup = std::ranges::find(groups, group) != groups.end();
    // As the kernel decides: the owner's bits for the owner, else the group's bits for a
    // member, else the others' bits; only the first class that applies counts.
    mode_t needed = S_IROTH | S_IWOTH;
    if (uid == owner) {
        needed = S_IRUSR | S_IWUSR;
    } else if (inGroup) {
        needed = S_IRGRP | S_IWGRP;
    }
    if (uid == 0 || (mode & needed) == needed) {
        access.state = DeviceAccess::State::Allowed;
        return access;
    }
    access.state = DeviceAccess::State::NoPermission;
    constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
    if (uid != owner && !inGroup && (mode & kGroupReadWrite) == kGroupReadWrite) {
        access.groupToJoin = GroupName(group);
    }
    return access;
}

std::vector<SerialDevice> ListSerialDevices(const fs::path& executableFolder,
                                            const DevicePlaces& places,
                                            const HolderLookup& heldBy) {
    std::vector<SerialDevice> devices;
    std::error_code error;
    for (const fs::path& folder : EntriesOf(places.sysfsRoot / "class" / "tty")) {
        const fs::path deviceLink = folder / "device";
        // Virtual terminals, the console and pseudo-terminals have no device behind them.
        if (!fs::exists(deviceLink, error)) {
            continue;
        }
        if (ReadAttribute(folder / "type") == kNoUartType) {
            continue;
        }
        SerialDevice device;
        device.name = folder.filename().string();
        device.path = places.deviceFolder / device.name;
        device.driver = DriverOf(deviceLink);
        ReadUsbDetails(deviceLink, places, device);
        device.byId = StableDeviceName(device.path, places);
        for (int port = kFirstPort; port <= kLastPort; ++port) {
            if (SameDevice(DevicePathForPort(port, executableFolder), device.path)) {
                device.ports.push_back(port);
            }
        }
        device.latencyTimer = ReadAttribute(places.sysfsRoot / "bus" / "usb-serial" / "devices" /
                                            device.name / "latency_timer");
        device.access = AccessOf(device.path);
        if (heldBy) {
            device.access.heldBy = heldBy(device.path);
        }
        devices.push_back(std::move(device));
    }
    std::ranges::sort(devices, NaturalLess, &SerialDevice::name);
    return devices;
}

std::string DescribeDevice(const SerialDevice& device) {
    std::string what;
    if (!device.product.empty()) {
        what = device.product;
    } else if (!device.vendorId.empty()) {
        what = "USB serial adapter " + device.vendorId + ":" + device.productId;
    } else if (device.driver == "serial8250" || device.driver == "serial") {
        what = "built-in serial port";
    } else if (!device.driver.empty()) {
        what = device.driver + " serial port";
    } else {
        what = "serial port";
    }
    return device.path.string() + ", " + what;
}

std::string DescribePort(const int port, const fs::path& executableFolder,
                         const DevicePlaces& places) {
    const fs::path entry = DevicePathForPort(port, executableFolder);
    if (entry.empty()) {
        return "no such port";
    }
    if (const std::optional<std::string> text = PortUrlInEntry(entry)) {
        const PortUrlParse parsed = ParsePortUrl(*text);
        if (!parsed.url) {
            return signtext::EscapeForTerminal(*text) + ", not a network port address";
        }
        const bool telnet = parsed.url->protocol == PortUrl::Protocol::Rfc2217;
        return ToString(*parsed.url) +
               (telnet ? ", network port (RFC 2217)" : ", network port (TCP)");
    }
    for (const SerialDevice& device : ListSerialDevices(executableFolder, places)) {
        if (std::ranges::find(device.ports, port) != device.ports.end()) {
            return DescribeDevice(device);
        }
    }
    std::error_code error;
    const fs::path target = FinalTarget(entry);
    const std::string shown = target.string();
    struct stat status {};
    if (::stat(entry.c_str(), &status) != 0) {
        return shown + (errno == ELOOP ? ", a link that loops" : ", no such device");
    }
    if (target.parent_path() == "/dev/pts") {
        return shown + ", pseudo-terminal";
    }
    if (S_ISCHR(status.st_mode) &&
        fs::exists(places.sysfsRoot / "class" / "tty" / target.filename(), error)) {
        return shown + ", no serial hardware behind it";
    }
    return shown + ", not a serial device";
}

fs::path StableDeviceName(const fs::path& device, const DevicePlaces& places) {
    std::vector<fs::path> names = EntriesOf(places.deviceFolder / "serial" / "by-id");
    // Sorted, so the same device always gets the same name.
    std::ranges::sort(names);
    for (const fs::path& name : names) {
        if (SameDevice(name, device)) {
            return name;
        }
    }
    return {};
}

} // namespace ledsign::link