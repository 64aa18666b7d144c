#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ledsign::serve {

// The file of the token beside the service's other data.
inline constexpr char kTokenFileName[] = "serve-token";

// The token kept in `folder`, made (MakeToken) and written there first when there is none: a
// file that only its owner may read or write (mode 600). None, with `problem` set, when it can
// be neither read nor made.
std::optional<std::string> LoadOrMakeToken(const std::filesystem::path& folder,
                                           std::string& problem);

} // namespace ledsign::serve
