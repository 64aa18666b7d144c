#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "send/terminal.h"

namespace signsend {

std::vector<std::string> ProgramArguments(const int argc, char** const argv) {
    return {argv + 1, argv + argc};
}

void ShowUtf8Output() {
    // Terminals here take the bytes as they come; the locale decides how they look.
}

bool StandardErrorShowsProgress() {
    // A terminal that says it knows no cursor controls gets no bar rather than garbage.
    const char* const type = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && type != nullptr && std::string_view(type) != "dumb";
}

} // namespace signsend
