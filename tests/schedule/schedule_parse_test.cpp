#include <gtest/gtest.h>

#include "schedule/schedule_json.h"
#include "schedule/schedule_toml.h"
#include "schedule/timetable.h"
#include "zone_fixture.h"

namespace ledsign::schedule {
namespace {

using testing::UtcText;
using testing::Zone;

std::string Problems(const ScheduleParse& parse) {
    std::string text;
    for (const ScheduleProblem& problem : parse.problems) {
        text += DescribeProblem(problem) + "\n";
    }
    return text;
}

const char* const kSlots =
    R"([{"text": "sale", "speed": 3, "luminance": 9}, {"text": ""}, {"text": ""}, {"text": ""}])";

struct BadEntry {
    std::string entry; // one entry's JSON
    const char* label; // how the problem names it
    const char* part;  // a part of the problem
};

class BadEntries : public ::testing::TestWithParam<BadEntry> {};

// Each bad entry is named, with what is wrong, and the good entries beside it do not hide it.
TEST_P(BadEntries, AreNamedWithTheirFault) {
    const BadEntry& bad = GetParam();
    const std::string body = R"({"entries": [{"name": "fine", "preset": "OPEN", "start": "09:00",
        "end": "18:00"}, )" + bad.entry +
                             "]}";
    const ScheduleParse parse = ParseScheduleJson(body);
    EXPECT_FALSE(parse.schedule);
    ASSERT_EQ(parse.problems.size(), 1U) << Problems(parse);
    EXPECT_EQ(parse.problems[0].entry, bad.label);
    EXPECT_NE(parse.problems[0].message.find(bad.part), std::string::npos)
        << parse.problems[0].message;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, BadEntries,
    ::testing::Values(
        BadEntry{R"("open")", "entry 2", "must be an object"},
        BadEntry{R"({"preset": "OPEN", "start": "09:00", "end": "18:00"})", "entry 2", "name"},
        BadEntry{R"({"name": "open/x", "preset": "OPEN", "start": "09:00", "end": "18:00"})",
                 "entry 2", "letters a to z"},
        BadEntry{R"({"name": "fine", "preset": "OPEN", "start": "09:00", "end": "18:00"})",
                 "entry 'fine'", "same name"},
        BadEntry{R"({"name": "a", "start": "09:00", "end": "18:00"})", "entry 'a'", "preset"},
        BadEntry{
            R"({"name": "a", "preset": "OPEN", "slots": [], "start": "09:00", "end": "18:00"})",
            "entry 'a'", "either"},
        BadEntry{R"({"name": "a", "preset": "../x", "start": "09:00", "end": "18:00"})",
                 "entry 'a'", "preset"},
        BadEntry{R"({"name": "a", "slots": [{"text": "A"}], "start": "09:00", "end": "18:00"})",
                 "entry 'a'", "four slots"},
        BadEntry{R"({"name": "a", "slots": [{"text": "A", "speed": 10}, {"text": ""}, {"text": ""},
                 {"text": ""}], "start": "09:00", "end": "18:00"})",
                 "entry 'a'", "speed must be a whole number from 1 to 9"},
        BadEntry{
            R"({"name": "a", "slots": [{"text": ")" + std::string(121, 'A') +
                R"("}, {"text": ""}, {"text": ""}, {"text": ""}], "start": "09:00", "end": "18:00"})",
            "entry 'a'", "at most 120"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "start": "9", "end": "18:00"})", "entry 'a'",
                 "start must be a time of day"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "start": "24:00", "end": "18:00"})",
                 "entry 'a'", "start must be"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "start": "09:60", "end": "18:00"})",
                 "entry 'a'", "start must be"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "start": "09:00", "end": "18:00:30"})",
                 "entry 'a'", "end must be"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "start": "09:00"})", "entry 'a'", "\"end\""},
        BadEntry{R"({"name": "a", "preset": "OPEN", "start": "09:00", "end": "09:00"})",
                 "entry 'a'", "same time"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "start": "09:00", "end": "18:00",
                 "days": ["monday"]})",
                 "entry 'a'", "days must be"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "start": "09:00", "end": "18:00", "days": []})",
                 "entry 'a'", "days must be"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "start": "09:00", "end": "18:00",
                 "from": "12-20"})",
                 "entry 'a'", "both"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "start": "09:00", "end": "18:00",
                 "from": "12-20", "to": "2026-01-06"})",
                 "entry 'a'", "same form"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "start": "09:00", "end": "18:00",
                 "from": "02-30", "to": "03-01"})",
                 "entry 'a'", "same form"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "start": "09:00", "end": "18:00",
                 "from": "2026-01-06", "to": "2025-12-20"})",
                 "entry 'a'", "before"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "start": "09:00", "end": "18:00",
                 "priority": 1001})",
                 "entry 'a'", "priority"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "start": "09:00", "end": "18:00",
                 "priority": "high"})",
                 "entry 'a'", "priority"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "once": "2025-03-14"})", "entry 'a'",
                 "once must be"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "once": "2025-02-29T20:00"})", "entry 'a'",
                 "once must be"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "once": "2025-03-14T20:00", "start": "09:00"})",
                 "entry 'a'", "one-off"},
        BadEntry{R"({"name": "a", "preset": "OPEN", "start": "09:00", "end": "18:00",
                 "stat": "09:00"})",
                 "entry 'a'", "unknown member \"stat\"" /* a typo is not silently ignored */}));

TEST(ScheduleJson, SchedulesProblemsAreNamedToo) {
    for (const auto& [body, part] :
         {std::pair{"", "not well-formed"}, std::pair{"[]", "must be an object"},
          std::pair{R"({"entries": {}})", "entries must be a list"},
          std::pair{R"({"time_zone": "../../etc/passwd"})", "time_zone"},
          std::pair{R"({"default": 3})", "default"},
          std::pair{R"({"entries": [], "defualt": "CLOSED"})", "unknown member"}}) {
        const ScheduleParse parse = ParseScheduleJson(body);
        EXPECT_FALSE(parse.schedule) << body;
        EXPECT_NE(Problems(parse).find(part), std::string::npos) << body << ": " << Problems(parse);
    }
}

// What is written reads back the same, and texts are cleaned as a send's are.
TEST(ScheduleJson, WritesWhatItReads) {
    const std::string body = std::string(R"({"time_zone": "Europe/Berlin", "default": "CLOSED",
        "entries": [
          {"name": "open", "preset": "OPEN", "days": ["sat", "mon", "tue"], "start": "9:00",
           "end": "24:00", "priority": -3},
          {"name": "xmas", "slots": )") +
                             kSlots + R"(, "start": "22:00", "end": "06:00",
           "from": "12-20", "to": "01-06"},
          {"name": "week", "preset": "WEEK", "start": "00:00", "end": "23:59",
           "from": "2025-12-20", "to": "2026-01-06"},
          {"name": "party", "preset": "PARTY", "once": "2025-03-14 20:00"}]})";
    const ScheduleParse parse = ParseScheduleJson(body);
    ASSERT_TRUE(parse.schedule) << Problems(parse);
    const std::string written = ScheduleJson(*parse.schedule);
    EXPECT_EQ(
        written,
        R"({"default":"CLOSED","entries":[{"days":["mon","tue","sat"],"end":"24:00","name":"open","preset":"OPEN","priority":-3,"start":"09:00"},{"end":"06:00","from":"12-20","name":"xmas","priority":0,"slots":[{"luminance":9,"speed":3,"text":"SALE"},{"luminance":1,"speed":1,"text":""},{"luminance":1,"speed":1,"text":""},{"luminance":1,"speed":1,"text":""}],"start":"22:00","to":"01-06"},{"end":"23:59","from":"2025-12-20","name":"week","preset":"WEEK","priority":0,"start":"00:00","to":"2026-01-06"},{"name":"party","once":"2025-03-14T20:00","preset":"PARTY","priority":0}],"time_zone":"Europe/Berlin"})");
    const ScheduleParse again = ParseScheduleJson(written);
    ASSERT_TRUE(again.schedule) << Problems(again);
    EXPECT_EQ(ScheduleJson(*again.schedule), written);
}

TEST(ScheduleJson, DroppedCharactersAreNoted) {
    const ScheduleParse parse = ParseScheduleJson(
        R"({"entries": [{"name": "x", "slots": [{"text": "Grüße"}, {"text": ""}, {"text": ""},
        {"text": ""}], "start": "09:00", "end": "10:00"}]})");
    ASSERT_TRUE(parse.schedule) << Problems(parse);
    EXPECT_EQ((*parse.schedule->entries[0].content.slots)[0].text, "GRE");
    ASSERT_EQ(parse.notes.size(), 1U);
    EXPECT_NE(parse.notes[0].find("U+00FC"), std::string::npos) << parse.notes[0];
}

// In the configuration file: TOML's own times and dates, and problems with their lines.
TEST(ScheduleToml, ReadsTheSignsTableAndNamesLines) {
    const std::string_view text = R"(listen = ["127.0.0.1:8380"]

[signs.shop]
port = "com1"

[signs.shop.schedule]
time_zone = "Europe/Berlin"
default = "CLOSED"

[[signs.shop.schedule.entries]]
name = "open"
preset = "OPEN"
days = ["mon", "tue", "wed", "thu", "fri", "sat"]
start = 09:00:00
end = "18:00"

[[signs.shop.schedule.entries]]
name = "party"
preset = "PARTY"
once = 2025-03-14T20:00:00

[[signs.shop.schedule.entries]]
name = "xmas"
preset = "XMAS"
start = 09:00:00
end = 18:00:00
from = 2025-12-20
to = 2026-01-06

[signs.door]
port = "com2"

[signs.door.schedule]
default = "SHUT"

[[signs.door.schedule.entries]]
name = "open"
preset = "OPEN"
start = 09:00:30
end = 18:00:00

[[signs.door.schedule.entries]]
name = "late"
preset = "LATE"
once = 2025-03-14T20:00:00+01:00

[[signs.door.schedule.entries]]
name = "fine"
preset = "FINE"
start = 10:00:00
end = 11:00:00
)";
    const toml::table config = toml::parse(text);
    const ScheduleParse shop = ParseScheduleToml(*config["signs"]["shop"]["schedule"].node());
    ASSERT_TRUE(shop.schedule) << Problems(shop);
    EXPECT_EQ(ScheduleJson(*shop.schedule),
              ScheduleJson(*ParseScheduleJson(R"({"time_zone": "Europe/Berlin",
                  "default": "CLOSED", "entries": [
                  {"name": "open", "preset": "OPEN", "start": "09:00", "end": "18:00",
                   "days": ["mon", "tue", "wed", "thu", "fri", "sat"]},
                  {"name": "party", "preset": "PARTY", "once": "2025-03-14T20:00"},
                  {"name": "xmas", "preset": "XMAS", "start": "09:00", "end": "18:00",
                   "from": "2025-12-20", "to": "2026-01-06"}]})")
                                .schedule));

    const ScheduleParse door = ParseScheduleToml(*config["signs"]["door"]["schedule"].node());
    EXPECT_FALSE(door.schedule);
    EXPECT_EQ(Problems(door), "line 36: entry 'open': start must be a time of day as \"09:00\"\n"
                              "line 42: entry 'late': once must be a date and a wall time, as "
                              "\"2025-03-14T20:00\"\n");

    const toml::table notATable = toml::parse("schedule = 3");
    const ScheduleParse wrong = ParseScheduleToml(*notATable["schedule"].node());
    EXPECT_NE(Problems(wrong).find("[signs.NAME.schedule]"), std::string::npos) << Problems(wrong);
}

// A shop open Monday to Saturday, 9 to 18, over the night the clocks change: the list of next
// runs, as the page shows it.
TEST(Timetable, NextRunsGoThroughTheChangeOfTheClocks) {
    const ScheduleParse parse = ParseScheduleJson(R"({"default": "CLOSED", "entries": [
        {"name": "open", "preset": "OPEN", "days": ["mon", "tue", "wed", "thu", "fri", "sat"],
         "start": "09:00", "end": "18:00"},
        {"name": "party", "preset": "PARTY", "once": "2025-03-30T20:00"}]})");
    ASSERT_TRUE(parse.schedule) << Problems(parse);
    const Timetable table(*parse.schedule, Zone("Europe/Berlin"));
    std::vector<std::string> runs;
    for (const schedule::Run& run : table.NextRuns(testing::Utc("2025-03-29 12:00"), 5, {})) {
        runs.push_back(
            UtcText(run.at) + " " +
            table.Source(run.kind == schedule::Run::Kind::End ? run.ended : run.entry) +
            (run.entry == kNoEntry ? " default" : " " + parse.schedule->entries[run.entry].name));
    }
    EXPECT_EQ(runs, (std::vector<std::string>{
                        "2025-03-29 17:00:00 schedule:open default", // 18:00 CET
                        "2025-03-30 18:00:00 schedule:party party",  // 20:00 CEST, Sunday
                        "2025-03-31 07:00:00 schedule:open open",    // 09:00 CEST
                        "2025-03-31 16:00:00 schedule:open default",
                        "2025-04-01 07:00:00 schedule:open open"}));
    // Inside the window the window shows; on Sunday the default, until the one-off.
    EXPECT_EQ(table.ChoiceAt(testing::Utc("2025-03-29 12:00"), {}).entry, 0);
    EXPECT_EQ(table.ChoiceAt(testing::Utc("2025-03-30 12:00"), {}).entry, kNoEntry);
    EXPECT_EQ(table.ChoiceAt(testing::Utc("2025-03-30 18:00:30"), {}).entry, 1);
    EXPECT_EQ(table
                  .ChoiceAt(testing::Utc("2025-03-31 06:59"),
                            {{"party", testing::Utc("2025-03-30 18:00"), true}})
                  .entry,
              1);
    EXPECT_EQ(table
                  .ChoiceAt(testing::Utc("2025-03-31 06:59"),
                            {{"party", testing::Utc("2025-03-30 18:00"), false}})
                  .entry,
              kNoEntry);
}

} // namespace
} // namespace ledsign::schedule
