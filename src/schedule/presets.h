#pragma once

// Named presets of the four slots, kept per sign in one JSON file beside its history:
//
//   {"presets": [{"name": "OPEN", "slots": [{"text": "OPEN", "speed": 1, "luminance": 9},
//                                           {...}, {...}, {...}]}, ...]}
//
// in the order they were made. The file is replaced whole and durably at every change (a
// temporary file, flushed to disk, renamed over it), so it holds the old list or the new one.
// A file that cannot be read, or that is not such a list, is reported and kept as it is:
// changes are refused until someone mends or removes it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/slots.h"

namespace ledsign::schedule {

inline constexpr std::size_t kLongestPresetName = 64;
inline constexpr std::size_t kMostPresets = 200;

// Preset names appear in addresses (/api/v1/signs/shop/presets/OPEN): letters a to z,
// digits, '-' and '_'. The problem, for a person, when `name` is none.
std::optional<std::string> CheckPresetName(std::string_view name);

struct Preset {
    std::string name;
    Slots slots{};
};

struct PresetsParse {
    std::vector<Preset> presets;
    std::optional<std::string> problem; // set: the bytes are not a presets file
};

// A presets file's bytes. Texts must be as cleaning leaves them (CleanSlots): a text the sign
// cannot show means the file was edited by hand, and is refused rather than changed.
PresetsParse ParsePresetsFile(std::string_view bytes);
std::string FormatPresetsFile(std::span<const Preset> presets);

// One sign's presets and their file.
class PresetBook final {
public:
    // "presets.json" in the sign's folder.
    static std::filesystem::path FileIn(const std::filesystem::path& signFolder);

    // Reads the file; a missing one is an empty list.
    explicit PresetBook(std::filesystem::path file);

    // Set when the file could not be read or is damaged: the problem, naming the file.
    const std::optional<std::string>& Damage() const { return m_damage; }
    const std::vector<Preset>& Presets() const { return m_presets; }
    std::optional<Slots> Find(std::string_view name) const;

    struct Change {
        enum class Status { Created, Replaced, Removed, NotFound, Refused };
        Status status = Status::Refused;
        std::string problem; // Refused: why, for a person
    };
    // Creates or replaces a preset; its slots must be cleaned already (CleanSlots). Written to
    // the file before it counts.
    Change Put(Preset preset);
    Change Remove(std::string_view name);

private:
    Change Save(std::vector<Preset> presets, Change::Status status);

    std::filesystem::path m_file;
    std::vector<Preset> m_presets;
    std::optional<std::string> m_damage;
};

} // namespace ledsign::schedule
