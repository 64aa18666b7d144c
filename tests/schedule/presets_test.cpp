#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "schedule/presets.h"
#include "schedule/state_file.h"
#include "support/temp_dir.h"
#include "zone_fixture.h"

namespace ledsign::schedule {
namespace {

using Status = PresetBook::Change::Status;

Slots Four(const std::string& first, const int speed = 1, const int luminance = 1) {
    Slots slots{};
    slots[0] = {first, speed, luminance};
    slots[3] = {"LAST", 9, 9};
    return slots;
}

std::string Bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(PresetBook, KeepsPresetsInTheirFileAcrossRestarts) {
    test_support::TempDir folder;
    const auto file = PresetBook::FileIn(folder.Path());
    {
        PresetBook book(file);
        EXPECT_FALSE(book.Damage());
        EXPECT_EQ(book.Put({"OPEN", Four("OPEN", 2, 9)}).status, Status::Created);
        EXPECT_EQ(book.Put({"CLOSED", Four("CLOSED")}).status, Status::Created);
        EXPECT_EQ(book.Put({"OPEN", Four("OPEN NOW", 3, 8)}).status, Status::Replaced);
        EXPECT_EQ(book.Put({"gone", Four("X")}).status, Status::Created);
        EXPECT_EQ(book.Remove("gone").status, Status::Removed);
        EXPECT_EQ(book.Remove("gone").status, Status::NotFound);
    }
    const PresetBook again(file);
    EXPECT_FALSE(again.Damage());
    ASSERT_EQ(again.Presets().size(), 2U);
    // In the order they were made; a replaced one keeps its place.
    EXPECT_EQ(again.Presets()[0].name, "OPEN");
    EXPECT_TRUE(SameSlots(again.Presets()[0].slots, Four("OPEN NOW", 3, 8)));
    EXPECT_EQ(again.Presets()[1].name, "CLOSED");
    EXPECT_TRUE(again.Find("CLOSED"));
    EXPECT_FALSE(again.Find("closed"));
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(PresetBook, RefusesWhatCannotBeAPreset) {
    test_support::TempDir folder;
    PresetBook book(PresetBook::FileIn(folder.Path()));
    for (const char* name : {"", "OPEN NOW", "../x", "a/b", "Grüße", "x?y=1"}) {
        const PresetBook::Change change = book.Put({name, Four("A")});
        EXPECT_EQ(change.status, Status::Refused) << name;
        EXPECT_FALSE(change.problem.empty()) << name;
    }
    EXPECT_EQ(book.Put({std::string(kLongestPresetName + 1, 'a'), Four("A")}).status,
              Status::Refused);
    EXPECT_EQ(book.Put({"lower", Four("open")}).status, Status::Refused);
    EXPECT_EQ(book.Put({"slow", Four("A", 0)}).status, Status::Refused);
    EXPECT_EQ(book.Put({"long", Four(std::string(121, 'A'))}).status, Status::Refused);
    EXPECT_FALSE(std::filesystem::exists(PresetBook::FileIn(folder.Path())));
}

TEST(PresetBook, ADamagedFileIsReportedAndKept) {
    const std::string good = FormatPresetsFile(std::vector<Preset>{{"OPEN", Four("OPEN")}});
    ASSERT_FALSE(ParsePresetsFile(good).problem);
    for (const auto& [bytes, part] : std::vector<std::pair<std::string, const char*>>{
             {"", "not well-formed"},
             {good.substr(0, good.size() / 2), "not well-formed"},
             {"[]", "presets"},
             {R"({"presets": [{"slots": []}]})", "name"},
             {R"({"presets": [{"name": "a b", "slots": []}]})", "letters"},
             {R"({"presets": [{"name": "A"}]})", "slots"},
             {R"({"presets": [{"name": "A", "slots": [{"text": "A"}]}]})", "four"},
             {R"({"presets": [{"name": "A", "slots": [{"text": "a"}, {"text": ""}, {"text": ""},
                {"text": ""}]}]})",
              "cannot show"},
             {R"({"presets": [{"name": "A", "slots": [{"text": "A", "speed": 12}, {"text": ""},
                {"text": ""}, {"text": ""}]}]})",
              "speed"},
         }) {
        test_support::TempDir folder;
        const auto file = PresetBook::FileIn(folder.Path());
        Write(file, bytes);
        PresetBook book(file);
        ASSERT_TRUE(book.Damage()) << bytes;
        EXPECT_NE(book.Damage()->find(part), std::string::npos) << *book.Damage();
        EXPECT_NE(book.Damage()->find(file.string()), std::string::npos) << *book.Damage();
        EXPECT_TRUE(book.Presets().empty());
        EXPECT_EQ(book.Put({"NEW", Four("NEW")}).status, Status::Refused);
        EXPECT_EQ(book.Remove("OPEN").status, Status::Refused);
        EXPECT_EQ(Bytes(file), bytes);
    }
}

TEST(PresetBook, AFailedWriteChangesNothing) {
    test_support::TempDir folder;
    PresetBook book(PresetBook::FileIn(folder.Path() / "no-such-folder"));
    const PresetBook::Change change = book.Put({"OPEN", Four("OPEN")});
    EXPECT_EQ(change.status, Status::Refused);
    EXPECT_NE(change.problem.find("cannot write"), std::string::npos);
    EXPECT_TRUE(book.Presets().empty());
}

// The autopilot's state comes back as it was: one-offs handled, a notice showing, one
// waiting, and what showed before them.
TEST(StateFile, KeepsTheAutopilotAcrossRestarts) {
    test_support::TempDir folder;
    const auto file = StateFileIn(folder.Path());
    const Instant now = testing::Utc("2025-05-06 10:00");
    NoticeBoard notices;
    notices.Post({Four("FIRE"), 5, std::chrono::seconds(300), std::nullopt}, now);
    notices.Post({Four("LATER"), 0, std::nullopt, now + std::chrono::hours(2)}, now);
    notices.Advance(now);
    AutopilotState state{{{"party", now - std::chrono::hours(1), true},
                          {"film", now - std::chrono::minutes(30), false}},
                         notices,
                         ShownBefore{Four("OPEN", 2, 3), now}};
    ASSERT_TRUE(WriteStateFile(file, state));
    const StateParse read = ReadStateFile(file);
    ASSERT_FALSE(read.problem) << *read.problem;
    EXPECT_EQ(FormatStateFile(read.state), FormatStateFile(state));
    ASSERT_NE(read.state.notices.Showing(), nullptr);
    EXPECT_EQ(read.state.notices.Showing()->request.slots[0].text, "FIRE");

    EXPECT_FALSE(ReadStateFile(folder.Path() / "missing.json").problem);
    for (const char* bytes :
         {"", "[]", R"({"one_offs": [{"entry": "x"}]})", R"({"notices": [{"id": 1}]})",
          R"({"notices": [{"id": 1, "priority": 0, "posted": 1, "duration": 5,
             "slots": [{"text": "a"}, {"text": ""}, {"text": ""}, {"text": ""}]}]})",
          R"({"one_offs": [{"entry": "x", "at": 99999999999999999, "ran": true}]})",
          R"({"before": {"since": 1}})"}) {
        Write(file, bytes);
        EXPECT_TRUE(ReadStateFile(file).problem) << bytes;
    }
}

} // namespace
} // namespace ledsign::schedule
