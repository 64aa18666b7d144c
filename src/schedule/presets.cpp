#include "schedule/presets.h"

#include <algorithm>

#include "history/file_system.h"
#include "schedule/schedule.h"
#include "schedule/slots_json.h"

namespace ledsign::schedule {

using nlohmann::json;

namespace {

// Far beyond kMostPresets presets of four full slots.
constexpr std::uintmax_t kMaxPresetsFileBytes = 4 * 1024 * 1024;

} // namespace

std::optional<std::string> CheckPresetName(const std::string_view name) {
    return CheckPlainName(name, "a preset", kLongestPresetName);
}

PresetsParse ParsePresetsFile(const std::string_view bytes) {
    PresetsParse parse;
    const auto fail = [&](std::string problem) {
        parse.presets.clear();
        parse.problem = std::move(problem);
        return parse;
    };
    const json document = json::parse(bytes, nullptr, false);
    if (document.is_discarded()) {
        return fail("not well-formed JSON");
    }
    const auto list = document.is_object() ? document.find("presets") : document.end();
    if (!document.is_object() || list == document.end() || !list->is_array()) {
        return fail("not {\"presets\": [...]}");
    }
    if (list->size() > kMostPresets) {
        return fail("more than " + std::to_string(kMostPresets) + " presets");
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
        const json& item = (*list)[i];
        const std::string where = "preset " + std::to_string(i + 1) + ": ";
        const auto name = item.is_object() ? item.find("name") : item.end();
        if (!item.is_object() || name == item.end() || !name->is_string()) {
            return fail(where + "needs a name");
        }
        if (const std::optional<std::string> bad = CheckPresetName(name->get<std::string>())) {
            return fail(where + *bad);
        }
        const std::string label = "preset '" + name->get<std::string>() + "': ";
        if (std::ranges::any_of(parse.presets,
                                [&](const Preset& preset) { return preset.name == *name; })) {
            return fail(label + "comes twice");
        }
        const auto slots = item.find("slots");
        std::string problem;
        const std::optional<Slots> given =
            slots != item.end() ? SlotsFromJson(*slots, problem) : std::nullopt;
        if (!given) {
            return fail(label + (problem.empty() ? "needs slots" : problem));
        }
        if (!AreCleanSlots(*given)) {
            return fail(label + "holds a text the sign cannot show as it is");
        }
        parse.presets.push_back({name->get<std::string>(), *given});
    }
    return parse;
}

std::string FormatPresetsFile(const std::span<const Preset> presets) {
    json list = json::array();
    for (const Preset& preset : presets) {
        list.push_back({{"name", preset.name}, {"slots", SlotsToJson(preset.slots)}});
    }
    return DumpJson({{"presets", std::move(list)}}) + "\n";
}

std::filesystem::path PresetBook::FileIn(const std::filesystem::path& signFolder) {
    return signFolder / "presets.json";
}

PresetBook::PresetBook(std::filesystem::path file) : m_file(std::move(file)) {
    std::string bytes;
    switch (history::platform::ReadRegularFile(m_file, kMaxPresetsFileBytes, bytes)) {
    case history::platform::ReadOutcome::Missing:
        return;
    case history::platform::ReadOutcome::Unreadable:
        m_damage = m_file.string() + " cannot be read";
        return;
    case history::platform::ReadOutcome::TooLarge:
        m_damage = m_file.string() + " is larger than a presets file can be";
        return;
    case history::platform::ReadOutcome::Read:
        break;
    }
    PresetsParse parse = ParsePresetsFile(bytes);
    if (parse.problem) {
        m_damage = m_file.string() + " is damaged (" + *parse.problem + ")";
        return;
    }
    m_presets = std::move(parse.presets);
}

std::optional<Slots> PresetBook::Find(const std::string_view name) const {
    const auto found =
        std::ranges::find_if(m_presets, [&](const Preset& preset) { return preset.name == name; });
    return found == m_presets.end() ? std::nullopt : std::optional<Slots>(found->slots);
}

PresetBook::Change PresetBook::Save(std::vector<Preset> presets, const Change::Status status) {
    const std::filesystem::path folder =
        m_file.has_parent_path() ? m_file.parent_path() : std::filesystem::path(".");
    const std::filesystem::path temporary = folder / ("." + m_file.filename().string() + ".");
    if (!history::platform::ReplaceFileDurably(m_file, temporary, FormatPresetsFile(presets))) {
        return {Change::Status::Refused, "cannot write " + m_file.string()};
    }
    m_presets = std::move(presets);
    return {status, {}};
}

PresetBook::Change PresetBook::Put(Preset preset) {
    if (m_damage) {
        return {Change::Status::Refused, *m_damage + "; it is kept as it is until it is mended or "
                                                     "removed"};
    }
    if (const std::optional<std::string> bad = CheckPresetName(preset.name)) {
        return {Change::Status::Refused, *bad};
    }
    const CleanedSlots cleaned = CleanSlots(preset.slots);
    if (cleaned.problem) {
        return {Change::Status::Refused, *cleaned.problem};
    }
    if (!AreCleanSlots(preset.slots)) {
        return {Change::Status::Refused, "the slots' texts are not cleaned"};
    }
    std::vector<Preset> presets = m_presets;
    const auto found = std::ranges::find_if(
        presets, [&](const Preset& existing) { return existing.name == preset.name; });
    if (found != presets.end()) {
        found->slots = preset.slots;
        return Save(std::move(presets), Change::Status::Replaced);
    }
    if (presets.size() >= kMostPresets) {
        return {Change::Status::Refused,
                "a sign keeps at most " + std::to_string(kMostPresets) + " presets"};
    }
    presets.push_back(std::move(preset));
    return Save(std::move(presets), Change::Status::Created);
}

PresetBook::Change PresetBook::Remove(const std::string_view name) {
    if (m_damage) {
        return {Change::Status::Refused, *m_damage + "; it is kept as it is until it is mended or "
                                                     "removed"};
    }
    std::vector<Preset> presets = m_presets;
    if (std::erase_if(presets, [&](const Preset& preset) { return preset.name == name; }) == 0) {
        return {Change::Status::NotFound, {}};
    }
    return Save(std::move(presets), Change::Status::Removed);
}

} // namespace ledsign::schedule
