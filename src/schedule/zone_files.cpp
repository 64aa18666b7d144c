#include "schedule/zone_files.h"

#include <algorithm>

#include "history/file_system.h"

namespace ledsign::schedule {

namespace {

// The largest zone file is some 4 KiB; anything far larger is something else by that name.
constexpr std::uintmax_t kMaxZoneFileBytes = 256 * 1024;
constexpr std::size_t kLongestZoneName = 128;

bool IsNameCharacter(const char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '+';
}

} // namespace

std::optional<std::string> CheckZoneName(const std::string_view name) {
    if (name.empty()) {
        return "a time zone needs a name, such as Europe/Berlin";
    }
    if (name.size() > kLongestZoneName) {
        return "a time zone's name has at most " + std::to_string(kLongestZoneName) + " characters";
    }
    std::string_view rest = name;
    while (true) {
        const std::size_t slash = std::min(rest.find('/'), rest.size());
        const std::string_view part = rest.substr(0, slash);
        // A part begins with a letter or digit: no "..", no hidden file, no option-like name.
        if (part.empty() || !std::ranges::all_of(part, IsNameCharacter) || part[0] == '-' ||
            part[0] == '+' || part[0] == '_') {
            return "a time zone's name is made of parts such as Europe/Berlin: letters, digits, "
                   "'_', '-' and '+' between slashes";
        }
        if (slash == rest.size()) {
            return std::nullopt;
        }
        rest.remove_prefix(slash + 1);
    }
}

ZoneLoad LoadZone(const std::filesystem::path& folder, const std::string_view name) {
    ZoneLoad load;
    const std::string quoted = "'" + std::string(name) + "'";
    if (const std::optional<std::string> bad = CheckZoneName(name)) {
        load.problem = "no time zone " + quoted + ": " + *bad;
        return load;
    }
    std::string bytes;
    const std::filesystem::path file =
        folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
    switch (history::platform::ReadRegularFile(file, kMaxZoneFileBytes, bytes)) {
    case history::platform::ReadOutcome::Read:
        break;
    case history::platform::ReadOutcome::Missing:
        load.problem = "no time zone " + quoted + " in " + folder.string();
        return load;
    case history::platform::ReadOutcome::Unreadable:
    case history::platform::ReadOutcome::TooLarge:
        load.problem = "time zone " + quoted + ": cannot read " + file.string();
        return load;
    }
    std::string problem;
    load.zone = TimeZone::FromZoneFile(std::string(name), bytes, problem);
    if (!load.zone) {
        load.problem = "time zone " + quoted + ": " + file.string() + ": " + problem;
    }
    return load;
}

} // namespace ledsign::schedule
