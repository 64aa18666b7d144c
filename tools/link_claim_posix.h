#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ledsign::tools {

// Marks a link path as the link of this running simulator, so that a second simulator given
// the same path leaves it alone instead of taking the live link over. The mark is a hidden file
// beside the link (".COM1.ledsign-sim" for COM1) with a lock on it that the system drops
// however the simulator ends; a file nobody holds a lock on is stale and is taken over.
class LinkClaim final {
public:
    LinkClaim() = default;
    ~LinkClaim();
    LinkClaim(const LinkClaim&) = delete;
    LinkClaim& operator=(const LinkClaim&) = delete;

    // Claims `link`; on failure gives the message, naming the running simulator that holds it.
    std::optional<std::string> Take(const std::filesystem::path& link);
    // Removes the mark and lets go of it.
    void Release();

    static std::filesystem::path MarkFor(const std::filesystem::path& link);

private:
    std::filesystem::path m_file;
    int m_fd = -1;
};

} // namespace ledsign::tools