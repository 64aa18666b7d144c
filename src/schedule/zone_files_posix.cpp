#include <cstdlib>
#include <system_error>

#include "history/file_system.h"
#include "schedule/zone_files.h"

namespace ledsign::schedule {

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxZoneFileBytes = 256 * 1024;

// The zone's name in a link into a zone folder: ".../zoneinfo/Europe/Berlin".
std::optional<std::string> NameInLink(const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (error) {
        return std::nullopt;
    }
    const std::string text = target.generic_string();
    const std::string_view marker = "zoneinfo/";
    const std::size_t at = text.rfind(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::string name = text.substr(at + marker.size());
    // Debian keeps the same zones under posix/ as well.
    if (name.starts_with("posix/")) {
        name.erase(0, 6);
    }
    if (CheckZoneName(name)) {
        return std::nullopt;
    }
    return name;
}

// The first line of /etc/timezone, when it is a zone's name.
std::optional<std::string> NameInFile(const fs::path& file) {
    std::string bytes;
    if (history::platform::ReadRegularFile(file, 4096, bytes) !=
        history::platform::ReadOutcome::Read) {
        return std::nullopt;
    }
    std::string name = bytes.substr(0, bytes.find('\n'));
    if (CheckZoneName(name)) {
        return std::nullopt;
    }
    return name;
}

ZoneLoad FromFile(const fs::path& file, const std::string& name) {
    ZoneLoad load;
    std::string bytes;
    if (history::platform::ReadRegularFile(file, kMaxZoneFileBytes, bytes) !=
        history::platform::ReadOutcome::Read) {
        load.problem = "cannot read the time zone file " + file.string();
        return load;
    }
    std::string problem;
    load.zone = TimeZone::FromZoneFile(name, bytes, problem);
    if (!load.zone) {
        load.problem = file.string() + ": " + problem;
    }
    return load;
}

} // namespace

fs::path DefaultZoneFolder() {
    const char* folder = std::getenv("TZDIR");
    if (folder != nullptr && folder[0] == '/') {
        return folder;
    }
    return "/usr/share/zoneinfo";
}

ZoneLoad LoadMachineZone(const fs::path& folder) {
    MachineZoneFacts facts;
    if (const char* tz = std::getenv("TZ")) {
        facts.tzVariable = tz;
    }
    return LoadMachineZone(folder, facts);
}

ZoneLoad LoadMachineZone(const fs::path& folder, const MachineZoneFacts& facts) {
    if (facts.tzVariable) {
        // As the C library reads TZ: empty is UTC, a leading ':' is dropped, a path is a file.
        std::string_view tz = *facts.tzVariable;
        if (tz.empty()) {
            return {TimeZone::Utc(), {}};
        }
        if (tz.starts_with(':')) {
            tz.remove_prefix(1);
        }
        if (tz.starts_with('/')) {
            return FromFile(fs::path(tz), std::string(tz));
        }
        if (!CheckZoneName(tz)) {
            ZoneLoad load = LoadZone(folder, tz);
            if (load.zone) {
                return load;
            }
        }
        std::string problem;
        if (std::optional<TimeZone> zone = TimeZone::FromRule(tz, problem)) {
            return {std::move(zone), {}};
        }
        return {std::nullopt, "TZ='" + std::string(tz) + "' names no time zone in " +
                                  folder.string() + " and is no rule either (" + problem + ")"};
    }
    if (const std::optional<std::string> name = NameInLink(facts.localtime)) {
        ZoneLoad load = LoadZone(folder, *name);
        if (load.zone) {
            return load;
        }
    }
    std::error_code error;
    if (!fs::exists(facts.localtime, error)) {
        // No zone set up at all: the C library counts in UTC then, and so do we.
        return {TimeZone::Utc(), {}};
    }
    return FromFile(facts.localtime, NameInFile(facts.timezoneFile).value_or("localtime"));
}

} // namespace ledsign::schedule
