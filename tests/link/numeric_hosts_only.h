#pragma once

#include <cstdint>
#include <string>

#include "link/host_lookup.h"

namespace ledsign::link_test {

// While it lives, host names are unknown (as a name server answers for a host that does not
// exist) and addresses are taken as they are: no lookup of a test leaves the machine.
class NumericHostsOnly final {
public:
    NumericHostsOnly() { s_system = link::ReplaceResolver(&Resolve); }
    ~NumericHostsOnly() { link::ReplaceResolver(s_system); }
    NumericHostsOnly(const NumericHostsOnly&) = delete;
    NumericHostsOnly& operator=(const NumericHostsOnly&) = delete;

private:
    static link::HostLookup Resolve(const std::string& host, const std::uint16_t port) {
        // An IPv6 address has colons, an IPv4 address only digits and dots; the system's
        // resolver reads either without asking anyone.
        const bool address = host.find(':') != std::string::npos ||
                             host.find_first_not_of("0123456789.") == std::string::npos;
        if (address) {
            return s_system(host, port);
        }
        return {.status = EAI_NONAME, .addresses = {}};
    }

    static inline link::Resolver s_system = nullptr;
};

} // namespace ledsign::link_test
