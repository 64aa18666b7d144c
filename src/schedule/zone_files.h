#pragma once

// Where the zone files are and which zone is this machine's.
//
// Linux reads the system's tzdata: $TZDIR when set, else /usr/share/zoneinfo. Windows has no
// such folder, so its .zip carries Debian's files in the folder zoneinfo beside the programs;
// the same reader takes them on both.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "schedule/time_zone.h"

namespace ledsign::schedule {

// A zone's name as the IANA database spells it ("Europe/Berlin", "America/Argentina/Salta",
// "Etc/GMT+5", "UTC"): parts of letters, digits, '_', '-' and '+' between slashes. The problem
// when `name` is none (it comes from files and requests, and names a file under the folder).
std::optional<std::string> CheckZoneName(std::string_view name);

// $TZDIR or /usr/share/zoneinfo on Linux; the folder zoneinfo beside the program on Windows.
std::filesystem::path DefaultZoneFolder();

struct ZoneLoad {
    std::optional<TimeZone> zone;
    std::string problem; // for a person, naming the zone: "no time zone 'Europe/Berln' (...)"
};

// The zone of that name from the files in `folder`.
ZoneLoad LoadZone(const std::filesystem::path& folder, std::string_view name);

// This machine's zone, for a schedule that names none. On Linux: TZ when set (a zone's name,
// ":NAME", a path, or a rule as "CET-1CEST,M3.5.0,M10.5.0/3"; empty is UTC), else the zone
// /etc/localtime links to, else that file itself (named by /etc/timezone when it has a name),
// else UTC. On Windows: the system's zone, named in IANA's terms by Windows' own icu.dll
// (Windows 10 1903 and later); where that cannot be had, the problem says to name a zone.
ZoneLoad LoadMachineZone(const std::filesystem::path& folder);

#ifndef _WIN32
// What the machine's zone on Linux comes from, for the tests.
struct MachineZoneFacts {
    std::optional<std::string> tzVariable;
    std::filesystem::path localtime = "/etc/localtime";
    std::filesystem::path timezoneFile = "/etc/timezone";
};
ZoneLoad LoadMachineZone(const std::filesystem::path& folder, const MachineZoneFacts& facts);
#endif

} // namespace ledsign::schedule
