#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ledsign::app {

// The editor's answer to --help or --version (the first of them on its command line), for
// standard output; none when it is to open its window. Every other argument is left to the
// toolkit, which takes its own options, and otherwise ignored: the editor takes no others.
std::optional<std::string> CommandLineAnswer(std::span<const std::string_view> arguments);

} // namespace ledsign::app