// ledsign-send's command line on any arguments (the input split at NUL bytes, which no real
// argument holds): parsing never fails but with a usage error, and what it accepts is what a
// download or a command can use.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "send/send_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> arguments;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        arguments.push_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    const ledsign::send::ParseResult parsed = ledsign::send::ParseCommandLine(arguments);
    if (parsed.usageError) {
        FUZZ_CHECK(!parsed.usageError->empty());
        return 0;
    }
    const ledsign::send::SendOptions& options = parsed.options;
    const auto inRange = [](const int level) { return level >= 1 && level <= 9; };
    FUZZ_CHECK(std::ranges::all_of(options.speeds, inRange));
    FUZZ_CHECK(std::ranges::all_of(options.luminances, inRange));
    FUZZ_CHECK(options.texts.size() <= 4);
    if (options.action == ledsign::send::Action::Send) {
        FUZZ_CHECK(!options.ports.empty());
        for (const ledsign::send::PortChoice& port : options.ports) {
            const bool named = port.number >= 1 && port.number <= 4;
            FUZZ_CHECK(named || !port.url.empty() || !port.device.empty());
            FUZZ_CHECK(!port.spelling.empty());
        }
    }
    if (options.action == ledsign::send::Action::SetPort) {
        FUZZ_CHECK(options.setPortNumber >= 1 && options.setPortNumber <= 4);
        FUZZ_CHECK(options.setPortUrl.empty() != options.setPortDevice.empty());
    }
    return 0;
}
