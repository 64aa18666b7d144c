#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "signtext/frames.h"

namespace ledsign::send {

// How long a download waits for the history folder's lock while an editor holds it (for its
// whole run: then this download is sent but not recorded). The editor waits as long at its
// start. Another sender, which holds it only while it saves, is waited for much longer
// (history::kSaveHoldPatience).
inline constexpr std::chrono::milliseconds kHistoryLockPatience{1000};

// What recording a download came to; the warnings are for standard error.
struct RecordReport {
    bool recorded = false;
    std::vector<std::string> warnings;
};

// Records a download of `slots` in the history files of `folder` as the editor records it:
// slots 1 to 4 as sent, slots 5 to 8 keeping their newest entry. Holds the folder's lock only
// while it loads, records and saves; when an editor (or anyone) holds it beyond `patience`,
// or a sender beyond history::kSaveHoldPatience, records nothing and says so, naming the
// holder. `stop` (if given) ends the wait for the lock, silently. Files that cannot be read
// are left as they are.
RecordReport
RecordDownload(const std::filesystem::path& folder,
               std::span<const signtext::MessageSlot, signtext::kDownloadSlotCount> slots,
               std::chrono::milliseconds patience = kHistoryLockPatience,
               const std::function<bool()>& stop = {});

// What --last sends: the newest history entry of slots 1 to 4, read as the editor recalls an
// entry, or an empty slot for an empty list.
struct LastMessages {
    std::vector<std::string> texts; // four, as recalled, before any clean-up
    std::array<int, signtext::kDownloadSlotCount> speeds{1, 1, 1, 1};
    std::array<int, signtext::kDownloadSlotCount> luminances{1, 1, 1, 1};
    std::optional<std::string> problem; // set: nothing may be sent
    std::vector<std::string> warnings;
};

LastMessages ReadLastMessages(const std::filesystem::path& folder);

} // namespace ledsign::send