#include "serve/start_counter.h"

#include <charconv>
#include <mutex>

#include "history/file_system.h"
#include "serve/sign_history.h"
#include "signtext/terminal_text.h"

namespace ledsign::serve {

namespace fs = std::filesystem;

namespace {

// A count and its line end; anything longer is not one.
constexpr std::uintmax_t kLongestCount = 32;

std::optional<std::uint64_t> CountIn(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return count;
}

} // namespace

std::optional<std::uint64_t> TakeStartNumber(const fs::path& folder, std::string& problem) {
    // Two boards of one process never take the same number.
    static std::mutex taking;
    const std::lock_guard lock(taking);
    const fs::path file = folder / kStartCounterFileName;
    const std::string shown = signtext::EscapeForTerminal(file.string());
    std::string text;
    std::uint64_t last = 0;
    switch (history::platform::ReadRegularFile(file, kLongestCount, text,
                                               history::SymbolicLinks::Refuse)) {
    case history::platform::ReadOutcome::Missing:
        break;
    case history::platform::ReadOutcome::Read:
        if (const std::optional<std::uint64_t> count = CountIn(text)) {
            last = *count;
            break;
        }
        [[fallthrough]];
    case history::platform::ReadOutcome::Unreadable:
    case history::platform::ReadOutcome::TooLarge:
        // Starting the count again would hand out ids of earlier starts once more.
        problem = "cannot read the count of starts from " + shown +
                  "; it must be a plain file that holds one whole number (write a larger one "
                  "than it held, never a smaller one)";
        return std::nullopt;
    }
    if (last >= kLastStartNumber) {
        problem = "the count of starts in " + shown + " has run out";
        return std::nullopt;
    }
    const std::uint64_t number = last + 1;
    std::error_code error;
    if (!history::platform::ReplaceFileDurably(
            file, folder / ("." + std::string(kStartCounterFileName) + "."),
            std::to_string(number) + "\n", &error)) {
        problem = "cannot write the count of starts to " + shown + ": " + SystemErrorWords(error);
        return std::nullopt;
    }
    return number;
}

} // namespace ledsign::serve
