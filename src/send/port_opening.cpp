#include "send/port_opening.h"

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "link/port_choice.h"
#include "link/port_naming.h"

namespace ledsign::send {

namespace {

bool IsNetworkPort(const PortChoice& port, const std::filesystem::path& executableFolder) {
    return !port.url.empty() ||
           (port.number != 0 &&
            link::PortUrlInEntry(link::DevicePathForPort(port.number, executableFolder)));
}

void Open(const PortOpening& opening) {
    link::OpenChoice(*opening.link, *opening.port);
}

} // namespace

void OpenAtOnce(const std::span<const PortOpening> openings,
                const std::filesystem::path& executableFolder) {
    std::vector<const PortOpening*> network;
    for (const PortOpening& opening : openings) {
        if (IsNetworkPort(*opening.port, executableFolder)) {
            network.push_back(&opening);
        } else {
            Open(opening);
        }
    }
    // What went wrong on a port's thread (out of memory) is thrown here once all have ended.
    std::vector<std::exception_ptr> failures(network.size());
    {
        // Joined before the block ends, however it is left.
        std::vector<std::jthread> threads;
        threads.reserve(network.size());
        // The last network port needs no thread besides this one.
        std::vector<const PortOpening*> here;
        for (std::size_t i = 0; i + 1 < network.size(); ++i) {
            try {
                threads.emplace_back([port = network[i], &failure = failures[i]] {
                    try {
                        Open(*port);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                });
            } catch (const std::system_error&) {
                here.push_back(network[i]);
            }
        }
        if (!network.empty()) {
            here.push_back(network.back());
        }
        for (const PortOpening* const port : here) {
            Open(*port);
        }
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

} // namespace ledsign::send
