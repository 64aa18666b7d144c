#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ledsign::mqtt {

struct PasswordRead {
    std::optional<std::string> password;
    std::string problem; // when there is none: the file's name and what is wrong, never its text
};

// The broker's password: the first line of `file`, which must be a regular file that only its
// owner may read or write (mode 600 or stricter); a password that others can read is refused.
PasswordRead ReadPasswordFile(const std::filesystem::path& file);

} // namespace ledsign::mqtt
