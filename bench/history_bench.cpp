// Loads, records into and saves eight history lists of 100,000 entries each: the sizes a
// history can reach since its lists are never trimmed.

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

#include "history/history_file.h"
#include "history/history_store.h"

namespace {

constexpr int kEntriesPerList = 100'000;

using Slots = std::array<ledsign::signtext::MessageSlot, ledsign::history::kSlotCount>;

// A folder holding eight history files of kEntriesPerList distinct entries each, made once.
class BenchFolder final {
public:
    BenchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "history-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_path = pattern;
        for (int slot = 1; slot <= ledsign::history::kSlotCount; ++slot) {
            std::vector<std::string> entries;
            entries.reserve(kEntriesPerList);
            for (int i = 0; i < kEntriesPerList; ++i) {
                entries.push_back("SLOT " + std::to_string(slot) + " MESSAGE NUMBER " +
                                  std::to_string(i) + "-" + std::to_string(1 + i % 9) +
                                  std::to_string(1 + (i / 9) % 9));
            }
            if (!ledsign::history::WriteHistoryFileAtomically(
                    ledsign::history::HistoryFilePath(m_path, slot), entries)) {
                std::abort();
            }
        }
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

const BenchFolder& Folder() {
    static const BenchFolder folder;
    return folder;
}

void ReportSize(benchmark::State& state) {
    state.counters["entries"] = ledsign::history::kSlotCount * kEntriesPerList;
}

void BM_LoadHistories(benchmark::State& state) {
    ledsign::history::HistoryStore store;
    for (auto _ : state) {
        const auto problems = store.LoadHistories(Folder().path());
        benchmark::DoNotOptimize(problems);
    }
    ReportSize(state);
}

// One Download command: every slot searched to its end (nothing matches, the worst case) and
// a new entry put at the top of each of the eight lists. The new entries have the length and
// the long common beginning of the stored ones, so no comparison ends early.
void BM_RecordHistoriesNew(benchmark::State& state) {
    ledsign::history::HistoryStore store;
    store.LoadHistories(Folder().path());
    Slots slots{};
    int round = 0;
    for (auto _ : state) {
        for (int slot = 1; slot <= ledsign::history::kSlotCount; ++slot) {
            slots[static_cast<std::size_t>(slot - 1)].text =
                "SLOT " + std::to_string(slot) + " MESSAGE NUMBEX " + std::to_string(10000 + round);
        }
        ++round;
        store.RecordHistories(slots);
    }
    if (store.List(1).size() != kEntriesPerList + 1U + static_cast<std::size_t>(round)) {
        state.SkipWithError("a new entry was not added");
    }
    ReportSize(state);
}

// A Download command whose entries the lists already hold, at their far end: search only.
void BM_RecordHistoriesKnown(benchmark::State& state) {
    ledsign::history::HistoryStore store;
    store.LoadHistories(Folder().path());
    Slots slots{};
    for (int slot = 1; slot <= ledsign::history::kSlotCount; ++slot) {
        const std::string& oldest = store.List(slot)[static_cast<std::size_t>(kEntriesPerList - 1)];
        const auto recalled = ledsign::history::RecallEntry(oldest);
        slots[static_cast<std::size_t>(slot - 1)] = {recalled.text, *recalled.speed,
                                                     *recalled.luminance};
    }
    for (auto _ : state) {
        store.RecordHistories(slots);
    }
    if (store.List(1).size() != kEntriesPerList + 1U) {
        state.SkipWithError("an entry already held was added");
    }
    ReportSize(state);
}

void BM_SaveHistories(benchmark::State& state) {
    ledsign::history::HistoryStore store;
    store.LoadHistories(Folder().path());
    for (auto _ : state) {
        const auto problems = store.SaveHistories(Folder().path());
        if (!problems.empty()) {
            state.SkipWithError("a history file could not be written");
            break;
        }
    }
    ReportSize(state);
}

BENCHMARK(BM_LoadHistories)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordHistoriesNew)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordHistoriesKnown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveHistories)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
