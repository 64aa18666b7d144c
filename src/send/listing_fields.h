#pragma once

#include <string>
#include <vector>

// The fields of a line of --list-ports, the same on every system.
namespace ledsign::send {

inline std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

// A device's own name strings, quoted so a script can split the line on spaces.
inline std::string QuotedLabel(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted.push_back('\\');
        }
        quoted.push_back(c);
    }
    return quoted + "\"";
}

// The editor's ports that lead to a device: "com1,com3", or "-".
inline std::string PortList(const std::vector<int>& ports) {
    std::string list;
    for (const int port : ports) {
        list += (list.empty() ? "com" : ",com") + std::to_string(port);
    }
    return OrDash(list);
}

// The USB ids "0403:6001", or "-".
inline std::string UsbIds(const std::string& vendorId, const std::string& productId) {
    return vendorId.empty() ? "-" : vendorId + ":" + productId;
}

} // namespace ledsign::send