#include "schedule/schedule.h"

#include <algorithm>

namespace ledsign::schedule {

std::optional<std::string> CheckPlainName(const std::string_view name, const std::string_view what,
                                          const std::size_t longest) {
    if (name.empty()) {
        return std::string(what) + " needs a name";
    }
    if (name.size() > longest) {
        return std::string(what) + "'s name has at most " + std::to_string(longest) + " characters";
    }
    const bool plain = std::ranges::all_of(name, [](const char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
    if (!plain) {
        return std::string(what) + "'s name is made of letters a to z, digits, '-' and '_'";
    }
    return std::nullopt;
}

std::optional<std::string> CheckEntryName(const std::string_view name) {
    return CheckPlainName(name, "an entry", kLongestEntryName);
}

} // namespace ledsign::schedule
