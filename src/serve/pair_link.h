#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "serve/http_server.h"

namespace ledsign::serve {

// The addresses this machine has beyond loopback, IPv4 first (IPv6 ones too when `withIpv6`),
// as a phone on its network may reach it.
std::vector<std::string> MachineAddresses(bool withIpv6);

// The links that pair a phone: the page's address with the token in its fragment
// (http://192.168.1.20:8380/#token=...), which a browser never sends to the service. One for
// each address the service is reached by beyond loopback: each address it listens on, each of
// `machineAddresses` where it listens on all of them (0.0.0.0, ::), each name of `allowedHosts`.
// Only loopback links when it listens on nothing else, which no phone reaches.
struct PairingLinks {
    std::vector<std::string> links;
    bool loopbackOnly = false;
};
PairingLinks PairLinks(std::span<const ListenAddress> listen,
                       std::span<const std::string> allowedHosts,
                       std::span<const std::string> machineAddresses, std::string_view token);

// `text` as a QR code for a terminal: rows of half blocks, black on white by the terminal's
// colour codes, two rows of modules to a line. None when the program was built without a QR
// code library (the Windows build) or the text does not fit in one.
std::optional<std::string> TerminalQrCode(std::string_view text);

} // namespace ledsign::serve
