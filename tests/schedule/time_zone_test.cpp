#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "schedule/time_zone.h"
#include "schedule/zone_files.h"
#include "support/temp_dir.h"
#include "zone_fixture.h"

namespace ledsign::schedule {
namespace {

using namespace std::chrono_literals;
using testing::Utc;
using testing::UtcText;
using testing::Wall;
using testing::Zone;
using testing::ZoneFolder;
using Kind = TimeZone::Reading::Kind;

std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ReadingCase {
    const char* zone;
    const char* wall;
    Kind kind;
    const char* first;       // UTC
    const char* second = ""; // UTC, for a repeated time
};

// Wall times around the changes of the clocks, north and south, and a zone whose clock
// springs over midnight itself.
class WallTimes : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(WallTimes, BecomeTheRightMoments) {
    const ReadingCase& c = GetParam();
    const TimeZone zone = Zone(c.zone);
    const TimeZone::Reading reading = zone.Read(Wall(c.wall));
    EXPECT_EQ(reading.kind, c.kind);
    EXPECT_EQ(UtcText(reading.first), c.first);
    if (c.kind == Kind::Repeated) {
        EXPECT_EQ(UtcText(reading.second), c.second);
    }
    EXPECT_EQ(zone.Resolve(Wall(c.wall)), reading.first);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, WallTimes,
    ::testing::Values(
        // Berlin: summer time from 02:00 to 03:00 on 30 March 2025, back at 03:00 on 26 October.
        ReadingCase{"Europe/Berlin", "2025-01-15 12:00", Kind::Unique, "2025-01-15 11:00:00"},
        ReadingCase{"Europe/Berlin", "2025-07-15 12:00", Kind::Unique, "2025-07-15 10:00:00"},
        ReadingCase{"Europe/Berlin", "2025-03-30 01:59", Kind::Unique, "2025-03-30 00:59:00"},
        ReadingCase{"Europe/Berlin", "2025-03-30 02:00", Kind::Skipped, "2025-03-30 01:00:00"},
        ReadingCase{"Europe/Berlin", "2025-03-30 02:30", Kind::Skipped, "2025-03-30 01:00:00"},
        ReadingCase{"Europe/Berlin", "2025-03-30 03:00", Kind::Unique, "2025-03-30 01:00:00"},
        ReadingCase{"Europe/Berlin", "2025-10-26 02:00", Kind::Repeated, "2025-10-26 00:00:00",
                    "2025-10-26 01:00:00"},
        ReadingCase{"Europe/Berlin", "2025-10-26 02:30", Kind::Repeated, "2025-10-26 00:30:00",
                    "2025-10-26 01:30:00"},
        ReadingCase{"Europe/Berlin", "2025-10-26 03:00", Kind::Unique, "2025-10-26 02:00:00"},
        // Past the last transition the file lists (2037): from the rule at its end.
        ReadingCase{"Europe/Berlin", "2040-07-01 12:00", Kind::Unique, "2040-07-01 10:00:00"},
        ReadingCase{"Europe/Berlin", "2040-03-25 02:30", Kind::Skipped, "2040-03-25 01:00:00"},
        ReadingCase{"Europe/Berlin", "2040-10-28 02:30", Kind::Repeated, "2040-10-28 00:30:00",
                    "2040-10-28 01:30:00"},
        // Sydney: summer time from 02:00 to 03:00 on 5 October 2025, back from 03:00 to 02:00
        // on 6 April 2025.
        ReadingCase{"Australia/Sydney", "2025-01-15 12:00", Kind::Unique, "2025-01-15 01:00:00"},
        ReadingCase{"Australia/Sydney", "2025-07-15 12:00", Kind::Unique, "2025-07-15 02:00:00"},
        ReadingCase{"Australia/Sydney", "2025-10-05 02:30", Kind::Skipped, "2025-10-04 16:00:00"},
        ReadingCase{"Australia/Sydney", "2025-04-06 02:30", Kind::Repeated, "2025-04-05 15:30:00",
                    "2025-04-05 16:30:00"},
        ReadingCase{"Australia/Sydney", "2045-10-01 02:30", Kind::Skipped, "2045-09-30 16:00:00"},
        // Santiago: the clock springs from Saturday's 24:00 to Sunday's 01:00.
        ReadingCase{"America/Santiago", "2025-09-07 00:30", Kind::Skipped, "2025-09-07 04:00:00"},
        ReadingCase{"America/Santiago", "2025-04-05 23:30", Kind::Repeated, "2025-04-06 02:30:00",
                    "2025-04-06 03:30:00"},
        ReadingCase{"UTC", "2025-03-30 02:30", Kind::Unique, "2025-03-30 02:30:00"}));

TEST(TimeZone, NextChangeWalksTheChangesOfTheClock) {
    const TimeZone berlin = Zone("Europe/Berlin");
    std::vector<std::string> changes;
    Instant at = Utc("2036-06-01 00:00");
    for (int i = 0; i < 6; ++i) {
        const std::optional<Instant> next = berlin.NextChange(at);
        ASSERT_TRUE(next);
        changes.push_back(UtcText(*next));
        at = *next;
    }
    // Across the end of the file's list into the years of its rule.
    EXPECT_EQ(changes, (std::vector<std::string>{"2036-10-26 01:00:00", "2037-03-29 01:00:00",
                                                 "2037-10-25 01:00:00", "2038-03-28 01:00:00",
                                                 "2038-10-31 01:00:00", "2039-03-27 01:00:00"}));
    EXPECT_FALSE(TimeZone::Utc().NextChange(at));
}

// The rule a zone file ends with, read alone, gives the same offsets as the file's list.
TEST(TimeZone, RuleAloneAgreesWithTheZoneFile) {
    for (const auto& [name, rule] :
         {std::pair{"Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3"},
          std::pair{"Australia/Sydney", "AEST-10AEDT,M10.1.0,M4.1.0/3"},
          std::pair{"America/Santiago", "<-04>4<-03>,M9.1.6/24,M4.1.6/24"},
          std::pair{"America/New_York", "EST5EDT,M3.2.0,M11.1.0"}}) {
        std::string problem;
        const std::optional<TimeZone> alone = TimeZone::FromRule(rule, problem);
        ASSERT_TRUE(alone) << rule << ": " << problem;
        const TimeZone file = Zone(name);
        for (Instant at = Utc("2026-01-01 00:00"); at < Utc("2028-01-01 00:00"); at += 30min) {
            ASSERT_EQ(alone->OffsetAt(at), file.OffsetAt(at)) << name << " at " << UtcText(at);
        }
        Instant at = Utc("2026-01-01 00:00");
        for (int i = 0; i < 4; ++i) {
            const std::optional<Instant> fromRule = alone->NextChange(at);
            ASSERT_TRUE(fromRule);
            ASSERT_EQ(fromRule, file.NextChange(at)) << name;
            at = *fromRule;
        }
    }
}

TEST(TimeZone, RulesThatAreNoneAreRefused) {
    for (const char* rule :
         {"", "C", "CET", "CET-1CEST", "CET-1CEST,M3.5.0", "CET-1CEST,M13.5.0,M10.5.0",
          "CET-1CEST,M3.6.0,M10.5.0", "CET-1CEST,M3.5.7,M10.5.0", "CET-1CEST,J366,J1",
          "CET-1CEST,M3.5.0,M10.5.0/168", "CET-25", "<CE-1", "CET-1CEST,M3.5.0,M10.5.0 ",
          "CET-1:60"}) {
        std::string problem;
        EXPECT_FALSE(TimeZone::FromRule(rule, problem)) << rule;
        EXPECT_FALSE(problem.empty()) << rule;
    }
}

TEST(TimeZone, DamagedZoneFilesAreRefused) {
    const std::string good = FileBytes(ZoneFolder() / "Europe/Berlin");
    ASSERT_GT(good.size(), 1000U);
    std::string problem;
    ASSERT_TRUE(TimeZone::FromZoneFile("Europe/Berlin", good, problem)) << problem;

    std::vector<std::pair<const char*, std::string>> damaged;
    damaged.emplace_back("empty", "");
    damaged.emplace_back("text", "Europe/Berlin\n");
    damaged.emplace_back("cut in the header", good.substr(0, 30));
    damaged.emplace_back("cut in the data", good.substr(0, good.size() / 2));
    damaged.emplace_back("no closing rule", good.substr(0, good.rfind("\nCET")));
    std::string noFooter = good;
    noFooter.back() = 'x';
    damaged.emplace_back("closing rule not ended", noFooter);
    std::string badRule = good;
    badRule.replace(badRule.rfind("CET-1"), 5, "CET+X");
    damaged.emplace_back("closing rule garbled", badRule);
    std::string zeroTypes = good;
    zeroTypes[36] = zeroTypes[37] = zeroTypes[38] = zeroTypes[39] = '\0';
    damaged.emplace_back("no local time types", zeroTypes);
    std::string leap = good;
    leap[31] = 1; // the first block's count of leap seconds
    damaged.emplace_back("leap seconds", leap);
    for (const auto& [what, bytes] : damaged) {
        problem.clear();
        EXPECT_FALSE(TimeZone::FromZoneFile("x", bytes, problem)) << what;
        EXPECT_FALSE(problem.empty()) << what;
    }
}

TEST(ZoneFiles, NamesAreCheckedBeforeAnyFileIsRead) {
    for (const char* name : {"Europe/Berlin", "America/Argentina/Salta", "Etc/GMT+5", "UTC",
                             "America/Port-au-Prince"}) {
        EXPECT_FALSE(CheckZoneName(name)) << name;
    }
    for (const char* name : {"", "/etc/passwd", "../../etc/passwd", "Europe/../../etc/passwd",
                             "Europe//Berlin", "Europe/Berlin/", ".hidden", "Europe/.x", "-rf",
                             "Europe\\Berlin", "C:Berlin", "Europe/Berlin\n", "Zoné"}) {
        EXPECT_TRUE(CheckZoneName(name)) << name;
    }
    const ZoneLoad missing = LoadZone(ZoneFolder(), "Europe/Berln");
    EXPECT_FALSE(missing.zone);
    EXPECT_NE(missing.problem.find("Europe/Berln"), std::string::npos) << missing.problem;
    const ZoneLoad table = LoadZone(ZoneFolder(), "zone1970.tab");
    EXPECT_FALSE(table.zone);
    const ZoneLoad folder = LoadZone(ZoneFolder(), "Europe");
    EXPECT_FALSE(folder.zone);
}

#ifndef _WIN32
TEST(ZoneFiles, TheMachinesZoneFollowsTzThenTheLinkThenTheFile) {
    test_support::TempDir temp;
    const auto berlin = ZoneFolder() / "Europe/Berlin";
    std::filesystem::create_symlink(ZoneFolder() / "Australia/Sydney", temp.Path() / "linked");
    std::filesystem::copy_file(berlin, temp.Path() / "copied");
    { std::ofstream(temp.Path() / "timezone") << "Europe/Berlin\n"; }
    struct Case {
        std::optional<std::string> tz;
        std::filesystem::path localtime;
        bool timezoneFile;
        std::string name; // empty: a problem
    };
    const std::vector<Case> cases = {
        {"", temp.Path() / "linked", false, "UTC"},
        {"Europe/Berlin", temp.Path() / "linked", false, "Europe/Berlin"},
        {":Europe/Berlin", temp.Path() / "linked", false, "Europe/Berlin"},
        {berlin.string(), temp.Path() / "linked", false, berlin.string()},
        {"CET-1CEST,M3.5.0,M10.5.0/3", {}, false, "CET-1CEST,M3.5.0,M10.5.0/3"},
        {"Nowhere/Land", temp.Path() / "linked", false, ""},
        {std::nullopt, temp.Path() / "linked", false, "Australia/Sydney"},
        {std::nullopt, temp.Path() / "copied", true, "Europe/Berlin"},
        {std::nullopt, temp.Path() / "copied", false, "localtime"},
        {std::nullopt, temp.Path() / "missing", false, "UTC"},
    };
    for (const Case& c : cases) {
        MachineZoneFacts facts;
        facts.tzVariable = c.tz;
        facts.localtime = c.localtime;
        facts.timezoneFile = c.timezoneFile ? temp.Path() / "timezone" : temp.Path() / "none";
        const ZoneLoad load = LoadMachineZone(ZoneFolder(), facts);
        if (c.name.empty()) {
            EXPECT_FALSE(load.zone) << c.tz.value_or("(unset)");
            EXPECT_NE(load.problem.find("Nowhere/Land"), std::string::npos) << load.problem;
            continue;
        }
        ASSERT_TRUE(load.zone) << c.tz.value_or("(unset)") << ": " << load.problem;
        EXPECT_EQ(load.zone->Name(), c.name);
    }
}

// Every zone of the database gives the offsets the C library gives, from 1970 to 2037 (the
// file's list) and beyond (its closing rule).
TEST(ZoneFiles, EveryZoneAgreesWithTheCLibrary) {
    std::ifstream list(ZoneFolder() / "zone1970.tab");
    ASSERT_TRUE(list) << "tzdata's zone1970.tab";
    std::string line;
    int zones = 0;
    const std::string oldTz = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
    const bool hadTz = std::getenv("TZ") != nullptr;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string codes, coordinates, name;
        fields >> codes >> coordinates >> name;
        const TimeZone zone = Zone(name);
        ::setenv("TZ", (":" + (ZoneFolder() / name).string()).c_str(), 1);
        ::tzset();
        for (Instant at = Utc("1971-01-01 00:00"); at < Utc("2060-01-01 00:00"); at += 167h) {
            const std::time_t seconds = at.time_since_epoch().count();
            std::tm local{};
            ASSERT_NE(::localtime_r(&seconds, &local), nullptr);
            ASSERT_EQ(zone.OffsetAt(at).count(), local.tm_gmtoff) << name << " at " << UtcText(at);
        }
        ++zones;
    }
    hadTz ? ::setenv("TZ", oldTz.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
    EXPECT_GT(zones, 300);
}
#endif

} // namespace
} // namespace ledsign::schedule
