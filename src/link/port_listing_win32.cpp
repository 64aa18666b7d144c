// The serial ports on Windows: the system's device list (SetupAPI) gives each COM port's
// names, driver and USB ids; its list of serial ports (HARDWARE\DEVICEMAP\SERIALCOMM) adds
// the ports that have no device entry.

#include "link/port_listing.h"

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "link/port_naming.h"
#include "signtext/terminal_text.h"

namespace ledsign::link {

namespace fs = std::filesystem;

namespace {

std::string Utf8(std::wstring_view wide) {
    const std::u8string text = fs::path(wide).u8string();
    return {text.begin(), text.end()};
}

// A text property of a device: its first string (a list's first entry), or the whole list of
// strings for SPDRP_HARDWAREID. Names come from drivers and devices: escaped before they are
// shown.
std::wstring DeviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    std::vector<wchar_t> buffer(256);
    DWORD size = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(
            devices, &device, property, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
            static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), &size)) {
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size > 65536) {
            return {};
        }
        buffer.assign(size / sizeof(wchar_t) + 1, L'\0');
        if (!::SetupDiGetDeviceRegistryPropertyW(
                devices, &device, property, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), &size)) {
            return {};
        }
    }
    const std::size_t count = std::min<std::size_t>(size / sizeof(wchar_t), buffer.size());
    std::wstring text(buffer.data(), count);
    if (property == SPDRP_HARDWAREID) {
        return text; // the NUL-separated list
    }
    return text.substr(0, text.find(L'\0'));
}

// The four hex digits after `key` ("VID_") in a hardware id, in lower case.
std::string HexAfter(std::wstring_view ids, std::wstring_view key) {
    const std::size_t at = ids.find(key);
    if (at == std::wstring_view::npos || at + key.size() + 4 > ids.size()) {
        return {};
    }
    std::string hex;
    for (const wchar_t c : ids.substr(at + key.size(), 4)) {
        if (!std::iswxdigit(c)) {
            return {};
        }
        hex.push_back(static_cast<char>(std::towlower(c)));
    }
    return hex;
}

SerialDevice DeviceNamed(std::wstring_view portName) {
    SerialDevice device;
    device.name = Utf8(portName);
    device.path = L"\\\\.\\" + std::wstring(portName);
    device.access.state = DeviceAccess::State::Allowed; // not known before it is opened
    const int number = ComPortNumber(portName);
    if (number >= kFirstPort && number <= kLastPort) {
        device.ports.push_back(number);
    }
    return device;
}

void AddFromDeviceList(std::vector<SerialDevice>& found) {
    HDEVINFO devices =
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) {
        return;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV,
                                          KEY_QUERY_VALUE);
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        wchar_t portName[32] = {};
        DWORD size = sizeof(portName) - sizeof(wchar_t);
        DWORD type = 0;
        const LSTATUS status = ::RegQueryValueExW(key, L"PortName", nullptr, &type,
                                                  reinterpret_cast<BYTE*>(portName), &size);
        ::RegCloseKey(key);
        // The ports class holds the printer ports too.
        if (status != ERROR_SUCCESS || type != REG_SZ || ComPortNumber(portName) == 0) {
            continue;
        }
        SerialDevice port = DeviceNamed(portName);
        port.friendlyName =
            signtext::EscapeForTerminal(Utf8(DeviceProperty(devices, device, SPDRP_FRIENDLYNAME)));
        port.product =
            signtext::EscapeForTerminal(Utf8(DeviceProperty(devices, device, SPDRP_DEVICEDESC)));
        port.manufacturer =
            signtext::EscapeForTerminal(Utf8(DeviceProperty(devices, device, SPDRP_MFG)));
        port.driver =
            signtext::EscapeForTerminal(Utf8(DeviceProperty(devices, device, SPDRP_SERVICE)));
        const std::wstring ids = DeviceProperty(devices, device, SPDRP_HARDWAREID);
        port.vendorId = HexAfter(ids, L"VID_");
        port.productId = HexAfter(ids, L"PID_");
        if (port.vendorId.empty() || port.productId.empty()) {
            port.vendorId.clear();
            port.productId.clear();
        }
        found.push_back(std::move(port));
    }
    ::SetupDiDestroyDeviceInfoList(devices);
}

// The system's list of serial ports: a value per port, its data the port's name.
void AddFromSerialPortList(std::vector<SerialDevice>& found) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                        &key) != ERROR_SUCCESS) {
        return;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256] = {};
        DWORD nameSize = 255;
        wchar_t portName[32] = {};
        DWORD dataSize = sizeof(portName) - sizeof(wchar_t);
        DWORD type = 0;
        const LSTATUS status = ::RegEnumValueW(key, index, valueName, &nameSize, nullptr, &type,
                                               reinterpret_cast<BYTE*>(portName), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS || type != REG_SZ || ComPortNumber(portName) == 0) {
            continue;
        }
        const std::string name = Utf8(portName);
        const bool known = std::ranges::any_of(found, [&name](const SerialDevice& device) {
            return ::_stricmp(device.name.c_str(), name.c_str()) == 0;
        });
        if (!known) {
            found.push_back(DeviceNamed(portName));
        }
    }
    ::RegCloseKey(key);
}

} // namespace

std::vector<SerialDevice> ListSerialDevices(const fs::path&, const DevicePlaces&,
                                            const HolderLookup&) {
    std::vector<SerialDevice> found;
    AddFromDeviceList(found);
    AddFromSerialPortList(found);
    std::ranges::sort(found, [](const SerialDevice& a, const SerialDevice& b) {
        return ComPortNumber(a.path.filename().wstring()) <
               ComPortNumber(b.path.filename().wstring());
    });
    return found;
}

std::string DescribeDevice(const SerialDevice& device) {
    std::string what = "serial port";
    if (!device.friendlyName.empty()) {
        what = device.friendlyName;
    } else if (!device.product.empty()) {
        what = device.product;
    }
    return device.path.string() + ", " + what;
}

std::string DescribePort(const int port, const fs::path& executableFolder,
                         const DevicePlaces& places) {
    const fs::path device = DevicePathForPort(port, executableFolder);
    if (device.empty()) {
        return "no such port";
    }
    for (const SerialDevice& listed : ListSerialDevices(executableFolder, places)) {
        if (std::ranges::find(listed.ports, port) != listed.ports.end()) {
            return DescribeDevice(listed);
        }
    }
    return device.string() + ", no such port on this system";
}

} // namespace ledsign::link