#include "serve/pair_link.h"

#include <algorithm>

#include "serve/security.h"

#ifdef _WIN32
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

#ifdef LEDSIGN_HAVE_QRENCODE
#include <qrencode.h>
#endif

namespace ledsign::serve {

namespace {

bool IsIpv6(const std::string_view host) {
    return host.find(':') != std::string_view::npos;
}

void AddOnce(std::vector<std::string>& list, std::string item) {
    if (std::ranges::find(list, item) == list.end()) {
        list.push_back(std::move(item));
    }
}

} // namespace

std::vector<std::string> MachineAddresses(const bool withIpv6) {
    std::vector<std::string> v4;
    std::vector<std::string> v6;
#ifdef _WIN32
    // The addresses of the machine's own name, which Windows gives for every adapter.
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    boost::system::error_code error;
    const auto results = resolver.resolve(boost::asio::ip::host_name(error), "", error);
    if (!error) {
        for (const auto& result : results) {
            const boost::asio::ip::address address = result.endpoint().address();
            if (address.is_loopback() || (address.is_v6() && address.to_v6().is_link_local())) {
                continue;
            }
            AddOnce(address.is_v4() ? v4 : v6, address.to_string());
        }
    }
#else
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return {};
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
                AddOnce(v4, text);
            }
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            // A link-local address needs its interface named, which a link cannot carry well.
            if (!IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr) &&
                ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) != nullptr) {
                AddOnce(v6, text);
            }
        }
    }
    ::freeifaddrs(list);
#endif
    if (withIpv6) {
        v4.insert(v4.end(), v6.begin(), v6.end());
    }
    return v4;
}

PairingLinks PairLinks(const std::span<const ListenAddress> listen,
                       const std::span<const std::string> allowedHosts,
                       const std::span<const std::string> machineAddresses,
                       const std::string_view token) {
    const auto link = [token](const std::string& host, const std::uint16_t port) {
        return "http://" + (IsIpv6(host) ? "[" + host + "]" : host) + ":" + std::to_string(port) +
               "/#token=" + std::string(token);
    };
    std::vector<std::string> links;
    std::vector<std::string> loopback;
    std::optional<std::uint16_t> reachedPort;
    for (const ListenAddress& address : listen) {
        if (address.host == "localhost" || IsLoopbackAddress(address.host)) {
            AddOnce(loopback, link(address.host, address.port));
            continue;
        }
        reachedPort = reachedPort.value_or(address.port);
        if (address.host == "0.0.0.0" || address.host == "::") {
            for (const std::string& machine : machineAddresses) {
                if (address.host == "::" || !IsIpv6(machine)) {
                    AddOnce(links, link(machine, address.port));
                }
            }
        } else {
            AddOnce(links, link(address.host, address.port));
        }
    }
    if (reachedPort) {
        for (const std::string& name : allowedHosts) {
            AddOnce(links, link(name, *reachedPort));
        }
    }
    if (links.empty()) {
        return {std::move(loopback), true};
    }
    return {std::move(links), false};
}

std::optional<std::string> TerminalQrCode(const std::string_view text) {
#ifdef LEDSIGN_HAVE_QRENCODE
    const std::string data(text);
    QRcode* code = QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (code == nullptr) {
        return std::nullopt;
    }
    constexpr int kQuiet = 4; // modules of white around the code, as scanners want them
    const int width = code->width;
    const auto dark = [&](const int x, const int y) {
        return x >= 0 && y >= 0 && x < width && y < width &&
               (code->data[static_cast<std::size_t>(y) * width + x] & 1) != 0;
    };
    std::string rows;
    for (int y = -kQuiet; y < width + kQuiet; y += 2) {
        rows += "\x1b[30;47m"; // black on white, whatever the terminal's own colours
        for (int x = -kQuiet; x < width + kQuiet; ++x) {
            const bool top = dark(x, y);
            const bool bottom = dark(x, y + 1);
            rows += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        rows += "\x1b[0m\n";
    }
    QRcode_free(code);
    return rows;
#else
    static_cast<void>(text);
    return std::nullopt;
#endif
}

} // namespace ledsign::serve
