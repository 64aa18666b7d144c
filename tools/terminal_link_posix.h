#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ledsign::tools {

// The symbolic link that leads the editor's port to the simulator's terminal.

// Whether our link may take the place of what is at `link`: nothing, or a link to a
// pseudo-terminal (one that an earlier simulator left behind). Anything else there is someone's
// own (an operator's link to the real port, a file) and must survive us: the message says why.
std::optional<std::string> CheckLinkPlace(const std::filesystem::path& link);

// Points `link` at `terminal`, replacing an older link in one step; on failure gives the message.
std::optional<std::string> MakeTerminalLink(const std::filesystem::path& link,
                                            const std::string& terminal);

// Removes the link only while it still leads to `terminal`: another simulator may have taken
// the name over meanwhile.
void RemoveTerminalLink(const std::filesystem::path& link, const std::string& terminal);

} // namespace ledsign::tools
