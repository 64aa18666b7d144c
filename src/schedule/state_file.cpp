#include "schedule/state_file.h"

#include <algorithm>

#include "history/file_system.h"
#include "schedule/slots_json.h"

namespace ledsign::schedule {

using nlohmann::json;

namespace {

constexpr std::uintmax_t kMaxStateFileBytes = 4 * 1024 * 1024;
// Moments within some thousands of years of 1970: enough for anything real, and far from
// where adding to them could overflow.
constexpr std::int64_t kFarthestSeconds = std::int64_t{1} << 40;

std::int64_t Seconds(const Instant instant) {
    return instant.time_since_epoch().count();
}

std::optional<Instant> MomentOf(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    const std::int64_t seconds = found->get<std::int64_t>();
    if (seconds < -kFarthestSeconds || seconds > kFarthestSeconds) {
        return std::nullopt;
    }
    return Instant(std::chrono::seconds(seconds));
}

std::optional<Slots> CleanSlotsOf(const json& object, std::string& problem) {
    const auto found = object.find("slots");
    if (found == object.end()) {
        problem = "slots are missing";
        return std::nullopt;
    }
    const std::optional<Slots> slots = SlotsFromJson(*found, problem);
    if (slots && !AreCleanSlots(*slots)) {
        problem = "a text the sign cannot show";
        return std::nullopt;
    }
    return slots;
}

std::optional<Notice> NoticeOf(const json& item, std::string& problem) {
    if (!item.is_object()) {
        problem = "a notice is not an object";
        return std::nullopt;
    }
    Notice notice;
    const auto id = item.find("id");
    const auto priority = item.find("priority");
    const std::optional<Instant> posted = MomentOf(item, "posted");
    std::optional<Slots> slots = CleanSlotsOf(item, problem);
    if (id == item.end() || !id->is_number_unsigned() || priority == item.end() ||
        !priority->is_number_integer() || !posted || !slots) {
        problem = "a notice lacks its id, priority, moment or slots" +
                  (problem.empty() ? std::string() : " (" + problem + ")");
        return std::nullopt;
    }
    notice.id = id->get<std::uint64_t>();
    notice.request.priority = static_cast<int>(
        std::clamp<std::int64_t>(priority->get<std::int64_t>(), -1000000, 1000000));
    notice.request.slots = *slots;
    notice.posted = *posted;
    if (item.contains("until")) {
        notice.request.until = MomentOf(item, "until");
        if (!notice.request.until) {
            problem = "a notice's until is not a moment";
            return std::nullopt;
        }
    } else {
        const auto duration = item.find("duration");
        if (duration == item.end() || !duration->is_number_integer() ||
            duration->get<std::int64_t>() < 0 || duration->get<std::int64_t>() > kFarthestSeconds) {
            problem = "a notice has neither until nor a duration";
            return std::nullopt;
        }
        notice.request.duration = std::chrono::seconds(duration->get<std::int64_t>());
    }
    if (item.contains("shown_from")) {
        notice.shownFrom = MomentOf(item, "shown_from");
        notice.ends = MomentOf(item, "ends");
        if (!notice.shownFrom || !notice.ends) {
            problem = "a notice that showed lacks its moments";
            return std::nullopt;
        }
    }
    return notice;
}

} // namespace

AutopilotState StateOf(const Autopilot& pilot) {
    return {pilot.Ledger(), pilot.Notices(), pilot.Before()};
}

StateParse ParseStateFile(const std::string_view bytes) {
    StateParse parse;
    const auto fail = [&](std::string problem) {
        parse.state = {};
        parse.problem = std::move(problem);
        return parse;
    };
    const json document = json::parse(bytes, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return fail("not a JSON object");
    }
    if (const auto list = document.find("one_offs"); list != document.end()) {
        if (!list->is_array()) {
            return fail("one_offs is not a list");
        }
        for (const json& item : *list) {
            const auto entry = item.is_object() ? item.find("entry") : item.end();
            const auto ran = item.is_object() ? item.find("ran") : item.end();
            const std::optional<Instant> at =
                item.is_object() ? MomentOf(item, "at") : std::nullopt;
            if (entry == item.end() || !entry->is_string() || ran == item.end() ||
                !ran->is_boolean() || !at) {
                return fail("a one-off lacks its entry, moment or outcome");
            }
            parse.state.ledger.push_back({entry->get<std::string>(), *at, ran->get<bool>()});
        }
    }
    std::vector<Notice> notices;
    if (const auto list = document.find("notices"); list != document.end()) {
        if (!list->is_array()) {
            return fail("notices is not a list");
        }
        for (const json& item : *list) {
            std::string problem;
            std::optional<Notice> notice = NoticeOf(item, problem);
            if (!notice) {
                return fail(problem);
            }
            notices.push_back(std::move(*notice));
        }
    }
    std::uint64_t nextId = 1;
    if (const auto next = document.find("next_notice_id"); next != document.end()) {
        if (!next->is_number_unsigned()) {
            return fail("next_notice_id is not a whole number");
        }
        nextId = next->get<std::uint64_t>();
    }
    parse.state.notices = NoticeBoard(std::move(notices), nextId);
    if (const auto before = document.find("before"); before != document.end()) {
        std::string problem;
        const std::optional<Instant> since =
            before->is_object() ? MomentOf(*before, "since") : std::nullopt;
        const std::optional<Slots> slots =
            before->is_object() ? CleanSlotsOf(*before, problem) : std::nullopt;
        if (!since || !slots) {
            return fail("before lacks its slots or moment");
        }
        parse.state.before = ShownBefore{*slots, *since};
    }
    return parse;
}

std::string FormatStateFile(const AutopilotState& state) {
    json oneOffs = json::array();
    for (const OneOffRecord& record : state.ledger) {
        oneOffs.push_back(
            {{"entry", record.entry}, {"at", Seconds(record.at)}, {"ran", record.ran}});
    }
    json notices = json::array();
    for (const Notice& notice : state.notices.Notices()) {
        json item = {{"id", notice.id},
                     {"slots", SlotsToJson(notice.request.slots)},
                     {"priority", notice.request.priority},
                     {"posted", Seconds(notice.posted)}};
        if (notice.request.until) {
            item["until"] = Seconds(*notice.request.until);
        } else {
            item["duration"] = notice.request.duration.value_or(std::chrono::seconds(0)).count();
        }
        if (notice.shownFrom && notice.ends) {
            item["shown_from"] = Seconds(*notice.shownFrom);
            item["ends"] = Seconds(*notice.ends);
        }
        notices.push_back(std::move(item));
    }
    json document = {{"one_offs", std::move(oneOffs)},
                     {"notices", std::move(notices)},
                     {"next_notice_id", state.notices.NextId()}};
    if (state.before) {
        document["before"] = {{"slots", SlotsToJson(state.before->slots)},
                              {"since", Seconds(state.before->since)}};
    }
    return DumpJson(document) + "\n";
}

std::filesystem::path StateFileIn(const std::filesystem::path& signFolder) {
    return signFolder / "schedule-state.json";
}

StateParse ReadStateFile(const std::filesystem::path& file) {
    std::string bytes;
    switch (history::platform::ReadRegularFile(file, kMaxStateFileBytes, bytes)) {
    case history::platform::ReadOutcome::Missing:
        return {};
    case history::platform::ReadOutcome::Unreadable:
    case history::platform::ReadOutcome::TooLarge:
        return {{}, file.string() + " cannot be read"};
    case history::platform::ReadOutcome::Read:
        break;
    }
    StateParse parse = ParseStateFile(bytes);
    if (parse.problem) {
        parse.problem = file.string() + " is damaged (" + *parse.problem + ")";
    }
    return parse;
}

bool WriteStateFile(const std::filesystem::path& file, const AutopilotState& state) {
    const std::filesystem::path folder =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    return history::platform::ReplaceFileDurably(
        file, folder / ("." + file.filename().string() + "."), FormatStateFile(state));
}

} // namespace ledsign::schedule
