#include "history/history_store.h"

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "history/history_file.h"
#include "support/temp_dir.h"
#include "test_files.h"

namespace {

using ledsign::history::FileProblems;
using ledsign::history::HistoryFilePath;
using ledsign::history::HistoryStore;
using ledsign::history::kClearItem;
using ledsign::history::kSlotCount;
using ledsign::history::RecalledSlot;
#ifndef _WIN32
using ledsign::history_test::FileSizeLimit;
#endif
using ledsign::history_test::kHugeFileBytes;
using ledsign::history_test::Names;
using ledsign::history_test::ReadFileBytes;
using ledsign::history_test::WriteFileBytes;
using ledsign::test_support::TempDir;
using Entries = std::vector<std::string>;
using Slots = std::array<ledsign::signtext::MessageSlot, kSlotCount>;
using namespace std::string_literals; // "..."s keeps the NUL bytes inside a literal

const std::string kClear(kClearItem);

Entries WithClear(Entries entries) {
    entries.push_back(kClear);
    return entries;
}

// Logs what the store announces, with the size of the announced list at that moment, so the
// order of "before" and "after" against the change itself is checked too.
class RecordingObserver final : public ledsign::history::HistoryObserver {
public:
    explicit RecordingObserver(const HistoryStore& store) : m_store(store) {}

    void EntryAboutToBeInserted(int slot) override { Log("about to insert", slot); }
    void EntryInserted(int slot) override { Log("inserted", slot); }
    void ListsAboutToBeReset() override { m_events.push_back("about to reset"); }
    void ListsReset() override { m_events.push_back("reset"); }

    std::vector<std::string> Take() { return std::exchange(m_events, {}); }

private:
    void Log(const char* what, int slot) {
        m_events.push_back(std::string(what) + " " + std::to_string(slot) + " at size " +
                           std::to_string(m_store.List(slot).size()));
    }

    const HistoryStore& m_store;
    std::vector<std::string> m_events;
};

class HistoryStoreTest : public testing::Test {
protected:
    std::filesystem::path File(int slot) const { return HistoryFilePath(m_folder.Path(), slot); }

    void Load() { EXPECT_TRUE(m_store.LoadHistories(m_folder.Path()).empty()); }
    void Save() { EXPECT_TRUE(m_store.SaveHistories(m_folder.Path()).empty()); }

    void Record(int slot, std::string text, int luminance, int speed) {
        Slots slots{};
        slots[static_cast<std::size_t>(slot - 1)] = {std::move(text), speed, luminance};
        m_store.RecordHistories(slots);
    }

    // Chooses item `position` of `slot` and checks all that it recalls.
    void ExpectChosen(int slot, std::size_t position, const RecalledSlot& expected) {
        SCOPED_TRACE("slot " + std::to_string(slot) + " item " + std::to_string(position));
        RecalledSlot recalled;
        ASSERT_TRUE(m_store.Choose(slot, position, recalled));
        EXPECT_EQ(recalled.text, expected.text);
        EXPECT_EQ(recalled.speed, expected.speed);
        EXPECT_EQ(recalled.luminance, expected.luminance);
    }

    void ExpectAllCleared() const {
        for (int slot = 1; slot <= kSlotCount; ++slot) {
            EXPECT_EQ(m_store.List(slot), WithClear({})) << "slot " << slot;
        }
    }

    TempDir m_folder;
    HistoryStore m_store;
};

TEST_F(HistoryStoreTest, LoadWithoutFilesGivesOnlyClearItems) {
    Load();
    ExpectAllCleared();
}

TEST_F(HistoryStoreTest, LoadFromMissingFolderGivesOnlyClearItems) {
    EXPECT_TRUE(m_store.LoadHistories(m_folder.Path() / "gone").empty());
    ExpectAllCleared();
}

TEST_F(HistoryStoreTest, LoadKeepsFileOrderAndEndsInTheClearItem) {
    WriteFileBytes(File(1), "HELLO-59\r\nWORLD-12\r\n");
    WriteFileBytes(File(8), "\r\nClear Message History\r\n\xC4\xE3-11");
    Load();
    EXPECT_EQ(m_store.List(1), WithClear({"HELLO-59", "WORLD-12"}));
    EXPECT_EQ(m_store.List(8), WithClear({"", kClear, "\xC4\xE3-11"}));
    for (int slot = 2; slot <= 7; ++slot) {
        EXPECT_EQ(m_store.List(slot), WithClear({})) << "slot " << slot;
    }
}

TEST_F(HistoryStoreTest, ReloadReplacesTheLists) {
    WriteFileBytes(File(1), "HELLO-59\r\n");
    Load();
    WriteFileBytes(File(1), "WORLD-12\r\n");
    Load();
    EXPECT_EQ(m_store.List(1), WithClear({"WORLD-12"}));
}

TEST_F(HistoryStoreTest, ListOfANonSlotIsEmpty) {
    Load();
    EXPECT_TRUE(m_store.List(0).empty());
    EXPECT_TRUE(m_store.List(kSlotCount + 1).empty());
}

TEST_F(HistoryStoreTest, RecordAddsNewEntriesAtTheTopAndNeverMovesOldOnes) {
    Load();
    Record(1, "HELLO", 5, 9);
    EXPECT_EQ(m_store.List(1), WithClear({"HELLO-59"}));
    Record(1, "HELLO", 5, 9);
    EXPECT_EQ(m_store.List(1), WithClear({"HELLO-59"}));
    Record(1, "HELLO", 5, 8);
    EXPECT_EQ(m_store.List(1), WithClear({"HELLO-58", "HELLO-59"}));
    Record(1, "HELLO", 5, 9);
    EXPECT_EQ(m_store.List(1), WithClear({"HELLO-58", "HELLO-59"}));
}

TEST_F(HistoryStoreTest, RecordWritesEverySlotIncludingTheHiddenOnes) {
    Load();
    Slots slots{};
    slots[0] = {"A", 2, 3};
    slots[3] = {"D-D", 9, 1};
    m_store.RecordHistories(slots);
    m_store.RecordHistories(slots);
    EXPECT_EQ(m_store.List(1), WithClear({"A-32"}));
    EXPECT_EQ(m_store.List(4), WithClear({"D-D-19"}));
    // Empty editors and sliders at 1: the three-character entry, recorded once.
    for (const int slot : {2, 3, 5, 6, 7, 8}) {
        EXPECT_EQ(m_store.List(slot), WithClear({"-11"})) << "slot " << slot;
    }
    Save();
    for (int slot = 5; slot <= kSlotCount; ++slot) {
        EXPECT_EQ(ReadFileBytes(File(slot)), "-11\r\n") << "slot " << slot;
    }
}

// A front end with four slots: the hidden lists keep their newest entry, even one that could
// not be remade from what it recalls; an empty one gets an empty slot's entry.
TEST_F(HistoryStoreTest, DownloadOfFourSlotsLeavesTheHiddenListsAsTheyAre) {
    WriteFileBytes(File(5), "OLD-23\r\nOLDER-11\r\n");
    WriteFileBytes(File(6), "hand edited\r\n");
    WriteFileBytes(File(7), "X\r\n");
    Load();
    RecordingObserver observer(m_store);
    m_store.SetObserver(&observer);
    const std::array<ledsign::signtext::MessageSlot, ledsign::signtext::kDownloadSlotCount> shown{
        {{"A", 2, 3}, {}, {}, {"D", 9, 1}}};
    m_store.RecordDownloadedSlots(shown);
    m_store.RecordDownloadedSlots(shown);
    EXPECT_EQ(m_store.List(1), WithClear({"A-32"}));
    EXPECT_EQ(m_store.List(2), WithClear({"-11"}));
    EXPECT_EQ(m_store.List(4), WithClear({"D-19"}));
    EXPECT_EQ(m_store.List(5), WithClear({"OLD-23", "OLDER-11"}));
    EXPECT_EQ(m_store.List(6), WithClear({"hand edited"}));
    EXPECT_EQ(m_store.List(7), WithClear({"X"}));
    EXPECT_EQ(m_store.List(8), WithClear({"-11"}));
    EXPECT_EQ(observer.Take(),
              (std::vector<std::string>{"about to insert 1 at size 1", "inserted 1 at size 2",
                                        "about to insert 2 at size 1", "inserted 2 at size 2",
                                        "about to insert 3 at size 1", "inserted 3 at size 2",
                                        "about to insert 4 at size 1", "inserted 4 at size 2",
                                        "about to insert 8 at size 1", "inserted 8 at size 2"}));
    m_store.SetObserver(nullptr);
}

struct MatchCase {
    const char* name;
    std::string existing; // a line of a hand-edited file
    std::string text;     // recorded with luminance 5, speed 9
    bool added;
};

void PrintTo(const MatchCase& c, std::ostream* out) {
    *out << c.name;
}

class RecordMatchTest : public HistoryStoreTest, public testing::WithParamInterface<MatchCase> {};

TEST_P(RecordMatchTest, MatchesIgnoringOnlyTheCaseOfAToZ) {
    const MatchCase& c = GetParam();
    WriteFileBytes(File(1), c.existing + "\r\n");
    Load();
    Record(1, c.text, 5, 9);
    const Entries kept = WithClear({c.existing});
    EXPECT_EQ(m_store.List(1), c.added ? WithClear({c.text + "-59", c.existing}) : kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordMatchTest,
    testing::Values(MatchCase{"Same", "HELLO-59", "HELLO", false},
                    MatchCase{"LowerCaseInFile", "hello-59", "HELLO", false},
                    MatchCase{"MixedCaseInFile", "HeLlO-59", "HELLO", false},
                    MatchCase{"ItemOnlyLater", "HELLO-59X", "HELLO", true},
                    MatchCase{"Prefix", "HELLO-5", "HELLO", true},
                    MatchCase{"OtherDigits", "HELLO-95", "HELLO", true},
                    // Bytes outside a to z never fold, whatever a locale would do.
                    MatchCase{"BracketsAreNotLetters", "{-59", "[", true},
                    MatchCase{"AtSignIsNotGrave", "`-59", "@", true},
                    MatchCase{"Latin1LettersAreNotFolded", "\xE9-59", "\xC9", true},
                    MatchCase{"HighBytesMatchExactly", "\xC4\xE3-59", "\xC4\xE3", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryStoreTest, RecordAddsBeforeHundredsOfThousandsOfBytesOfEntries) {
    Entries many;
    for (int i = 0; i < 5000; ++i) {
        many.push_back("MESSAGE " + std::to_string(i) + "-59");
    }
    WriteFileBytes(File(2), ledsign::history::FormatHistoryFile(many));
    Load();
    Record(2, "MESSAGE 4999", 5, 9); // the oldest entry: found at the end of the list
    EXPECT_EQ(m_store.List(2).size(), many.size() + 1);
    Record(2, "MESSAGE 5000", 5, 9);
    ASSERT_EQ(m_store.List(2).size(), many.size() + 2);
    EXPECT_EQ(m_store.List(2).front(), "MESSAGE 5000-59");
    EXPECT_EQ(m_store.List(2)[1], "MESSAGE 0-59");
    EXPECT_EQ(m_store.List(2).back(), kClear);
}

TEST_F(HistoryStoreTest, ChooseRecallsTheItem) {
    WriteFileBytes(File(3), "HELLO-59\r\nA-B-34\r\n-72\r\n");
    Load();
    const Entries before = m_store.List(3);

    ExpectChosen(3, 0, {"HELLO", 9, 5});
    ExpectChosen(3, 1, {"A-B", 4, 3});
    ExpectChosen(3, 2, {"", 2, 7});

    EXPECT_EQ(m_store.List(3), before);
}

TEST_F(HistoryStoreTest, ChooseRecallsShortHandEditedItemsWithoutFailing) {
    WriteFileBytes(File(1), "73\r\n5\r\n\r\n");
    Load();
    ExpectChosen(1, 0, {"", 3, 7});
    ExpectChosen(1, 1, {"", 5, std::nullopt});
    ExpectChosen(1, 2, {"", std::nullopt, std::nullopt});
}

TEST_F(HistoryStoreTest, ClearItemIsKnownByPositionNotText) {
    WriteFileBytes(File(1), "Clear Message History\r\n");
    Load();
    RecalledSlot recalled;
    ASSERT_TRUE(m_store.Choose(1, 0, recalled));
    EXPECT_EQ(recalled.text, "Clear Message Hist");
    EXPECT_EQ(m_store.List(1), WithClear({kClear}));
}

class ClearFromSlotTest : public HistoryStoreTest, public testing::WithParamInterface<int> {};

TEST_P(ClearFromSlotTest, ChoosingTheClearItemEmptiesAllEightLists) {
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        WriteFileBytes(File(slot), "SLOT " + std::to_string(slot) + "-11\r\nOLD-22\r\n");
    }
    Load();
    const int slot = GetParam();
    RecalledSlot recalled{"untouched", 4, 6};
    EXPECT_FALSE(m_store.Choose(slot, m_store.List(slot).size() - 1, recalled));
    ExpectAllCleared();
    EXPECT_EQ(recalled.text, "untouched"); // nothing to recall

    Save();
    for (int other = 1; other <= kSlotCount; ++other) {
        EXPECT_EQ(std::filesystem::file_size(File(other)), 0U) << "slot " << other;
    }
}

INSTANTIATE_TEST_SUITE_P(Slots, ClearFromSlotTest, testing::Range(1, kSlotCount + 1));

TEST_F(HistoryStoreTest, ClearingListsThatHoldOnlyTheClearItem) {
    Load();
    RecalledSlot recalled;
    EXPECT_FALSE(m_store.Choose(5, 0, recalled));
    ExpectAllCleared();
}

TEST_F(HistoryStoreTest, ChoosingAPositionOrSlotThatDoesNotExistDoesNothing) {
    WriteFileBytes(File(1), "HELLO-59\r\n");
    Load();
    RecordingObserver observer(m_store);
    m_store.SetObserver(&observer);
    RecalledSlot recalled{"untouched", 4, 6};
    EXPECT_FALSE(m_store.Choose(1, 2, recalled));
    EXPECT_FALSE(m_store.Choose(1, static_cast<std::size_t>(-1), recalled));
    EXPECT_FALSE(m_store.Choose(0, 0, recalled));
    EXPECT_FALSE(m_store.Choose(kSlotCount + 1, 0, recalled));
    EXPECT_EQ(m_store.List(1), WithClear({"HELLO-59"}));
    EXPECT_EQ(recalled.text, "untouched");
    EXPECT_TRUE(observer.Take().empty());
    m_store.SetObserver(nullptr);
}

TEST_F(HistoryStoreTest, SaveWritesNewestFirstWithoutTheClearItem) {
    WriteFileBytes(File(1), "B-22\r\n");
    Load();
    Record(1, "A", 1, 1);
    const HistoryStore& saved = m_store;
    EXPECT_TRUE(saved.SaveHistories(m_folder.Path()).empty());
    EXPECT_EQ(ReadFileBytes(File(1)), "A-11\r\nB-22\r\n");
    EXPECT_EQ(m_store.List(1), WithClear({"A-11", "B-22"})); // the lists stay usable
    for (int slot = 2; slot <= kSlotCount; ++slot) {
        EXPECT_EQ(ReadFileBytes(File(slot)), "-11\r\n") << "slot " << slot;
    }
}

TEST_F(HistoryStoreTest, SaveRewritesEveryFileByteForByte) {
    const std::string hand = "\xC4\xE3\r\nx\n\rClear Message History\rlast";
    WriteFileBytes(File(4), hand);
    Load();
    Save();
    EXPECT_EQ(ReadFileBytes(File(4)), "\xC4\xE3\r\nx\r\n\r\nClear Message History\r\nlast\r\n");
    EXPECT_EQ(std::filesystem::file_size(File(1)), 0U);
    EXPECT_EQ(Names(m_folder.Path()).size(), static_cast<std::size_t>(kSlotCount));
}

TEST_F(HistoryStoreTest, SaveBeforeAnyLoadLeavesTheFilesAlone) {
    WriteFileBytes(File(1), "HELLO-59\r\n");
    Save();
    EXPECT_EQ(Names(m_folder.Path()), (std::vector<std::string>{"HistoryMsg1.ini"}));
    EXPECT_EQ(ReadFileBytes(File(1)), "HELLO-59\r\n");
}

TEST_F(HistoryStoreTest, SaveThatCannotReplaceOneFileWritesTheOthers) {
    Load();
    Record(1, "HELLO", 5, 9);
    const TempDir target;
    const auto blocked = HistoryFilePath(target.Path(), 2);
    std::filesystem::create_directory(blocked);
    WriteFileBytes(blocked / "inside", "kept");

    const FileProblems problems = m_store.SaveHistories(target.Path());
    EXPECT_EQ(problems.files, std::vector<std::filesystem::path>{blocked});
    EXPECT_EQ(ReadFileBytes(blocked / "inside"), "kept");
    EXPECT_EQ(ReadFileBytes(HistoryFilePath(target.Path(), 1)), "HELLO-59\r\n");
    for (const int slot : {3, 4, 5, 6, 7, 8}) {
        EXPECT_EQ(ReadFileBytes(HistoryFilePath(target.Path(), slot)), "-11\r\n")
            << "slot " << slot;
    }
    EXPECT_EQ(Names(target.Path()).size(), static_cast<std::size_t>(kSlotCount)); // no temp
}

#ifndef _WIN32
TEST_F(HistoryStoreTest, SaveThatCannotWriteOneFileKeepsItsOldBytes) {
    // Slot 6's list outgrows the file size allowed while saving; every other list fits.
    Entries many;
    for (int i = 0; i < 400; ++i) {
        many.push_back("OLD MESSAGE " + std::to_string(i) + "-59");
    }
    const std::string old = ledsign::history::FormatHistoryFile(many);
    ASSERT_GT(old.size(), 4096U);
    WriteFileBytes(File(6), old);
    WriteFileBytes(File(7), "KEPT-11\r\n");
    Load();
    Record(6, "NEW", 2, 2);

    FileProblems problems;
    {
        const FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        problems = m_store.SaveHistories(m_folder.Path());
    }
    EXPECT_EQ(problems.files, std::vector<std::filesystem::path>{File(6)});
    EXPECT_EQ(problems.firstError, std::errc::file_too_large) << "why, for the operator";
    EXPECT_EQ(ReadFileBytes(File(6)), old);
    EXPECT_EQ(ReadFileBytes(File(7)), "-11\r\nKEPT-11\r\n");
    for (const int slot : {1, 2, 3, 4, 5, 8}) {
        EXPECT_EQ(ReadFileBytes(File(slot)), "-11\r\n") << "slot " << slot;
    }
    EXPECT_EQ(Names(m_folder.Path()).size(), static_cast<std::size_t>(kSlotCount)); // no temp
}
#endif

TEST_F(HistoryStoreTest, SaveIntoAMissingFolderReportsEveryFile) {
    Load();
    const auto gone = m_folder.Path() / "gone";
    const FileProblems problems = m_store.SaveHistories(gone);
    ASSERT_EQ(problems.files.size(), static_cast<std::size_t>(kSlotCount));
    EXPECT_EQ(problems.firstError, std::errc::no_such_file_or_directory);
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        EXPECT_EQ(problems.files[static_cast<std::size_t>(slot - 1)], HistoryFilePath(gone, slot));
    }
}

// A history file that exists but cannot be read: a directory or a FIFO by its name.
struct UnreadableCase {
    const char* name;
    void (*make)(const std::filesystem::path&);
};

void PrintTo(const UnreadableCase& c, std::ostream* out) {
    *out << c.name;
}

class UnreadableFileTest : public HistoryStoreTest,
                           public testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableFileTest, IsReportedNeverOverwrittenAndTheOthersLoad) {
    WriteFileBytes(File(1), "HELLO-59\r\n");
    GetParam().make(File(3));
    WriteFileBytes(File(4), "WORLD-12\r\n");

    const FileProblems problems = m_store.LoadHistories(m_folder.Path()).unreadable;
    EXPECT_EQ(problems.files, std::vector<std::filesystem::path>{File(3)});
    EXPECT_EQ(m_store.List(1), WithClear({"HELLO-59"}));
    EXPECT_EQ(m_store.List(3), WithClear({}));
    EXPECT_EQ(m_store.List(4), WithClear({"WORLD-12"}));

    // Whatever the list gathers in this run, and even after a clear, the file that was not
    // read is not written: here it has meanwhile become a readable file, which must survive.
    Record(3, "NEW", 1, 1);
    EXPECT_EQ(m_store.List(3), WithClear({"NEW-11"}));
    m_store.ClearHistories();
    Record(3, "NEWER", 1, 1);
    std::filesystem::remove_all(File(3));
    WriteFileBytes(File(3), "ON DISK-99\r\n");

    Save();
    EXPECT_EQ(ReadFileBytes(File(3)), "ON DISK-99\r\n");
    EXPECT_EQ(ReadFileBytes(File(1)), "-11\r\n");
    EXPECT_EQ(ReadFileBytes(File(4)), "-11\r\n");
}

const UnreadableCase kUnreadableCases[] = {
    {"TooLarge",
     [](const std::filesystem::path& path) {
         WriteFileBytes(path, "BIG-11\r\n");
         std::filesystem::resize_file(path, kHugeFileBytes);
     }},
    {"Directory",
     [](const std::filesystem::path& path) {
         std::filesystem::create_directory(path);
         WriteFileBytes(path / "inside", "kept");
     }},
#ifndef _WIN32
    {"Fifo", [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
#endif
};

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadableFileTest, testing::ValuesIn(kUnreadableCases),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// A program that keeps a folder of its own refuses a history file that is a symbolic link: not
// read (what it leads to is never shown), reported, and never written through or replaced.
// Others follow it, as they always did.
TEST_F(HistoryStoreTest, ALinkRefusedIsReportedNeverReadAndLeftAlone) {
    WriteFileBytes(m_folder / "elsewhere", "ELSEWHERE-11\r\n");
    std::filesystem::create_symlink(m_folder / "elsewhere", File(2));
    WriteFileBytes(File(1), "HELLO-59\r\n");

    HistoryStore following;
    EXPECT_TRUE(following.LoadHistories(m_folder.Path()).empty());
    EXPECT_EQ(following.List(2), WithClear({"ELSEWHERE-11"}));

    const FileProblems problems =
        m_store.LoadHistories(m_folder.Path(), ledsign::history::SymbolicLinks::Refuse).unreadable;
    EXPECT_EQ(problems.files, std::vector<std::filesystem::path>{File(2)});
    EXPECT_EQ(m_store.List(1), WithClear({"HELLO-59"}));
    EXPECT_EQ(m_store.List(2), WithClear({}));
    Record(2, "NEW", 1, 1);
    Save();
    EXPECT_TRUE(std::filesystem::is_symlink(File(2)));
    EXPECT_EQ(ReadFileBytes(m_folder / "elsewhere"), "ELSEWHERE-11\r\n");
}
#endif

TEST_F(HistoryStoreTest, FilesEndedByNulLoadUpToItAndAreReported) {
    WriteFileBytes(File(2), "A-11\r\nB-2\0"
                            "2\r\nC-33\r\n"s);
    WriteFileBytes(File(5), "\0"s);
    WriteFileBytes(File(6), "D-44\r\n");
    const ledsign::history::LoadReport report = m_store.LoadHistories(m_folder.Path());
    EXPECT_TRUE(report.unreadable.empty());
    EXPECT_EQ(report.endedByNul.files, (std::vector<std::filesystem::path>{File(2), File(5)}));
    EXPECT_EQ(m_store.List(2), WithClear({"A-11", "B-2"}));
    EXPECT_EQ(m_store.List(5), WithClear({}));
    EXPECT_EQ(m_store.List(6), WithClear({"D-44"}));
    Save();
    EXPECT_EQ(ReadFileBytes(File(2)), "A-11\r\nB-2\r\n");
}

TEST_F(HistoryStoreTest, SeveralUnreadableFilesAreReportedTogether) {
    std::filesystem::create_directory(File(2));
    std::filesystem::create_directory(File(7));
    const FileProblems problems = m_store.LoadHistories(m_folder.Path()).unreadable;
    EXPECT_EQ(problems.files, (std::vector<std::filesystem::path>{File(2), File(7)}));
    ExpectAllCleared();
    EXPECT_EQ(problems.Message("Could not read these message history files:"),
              "Could not read these message history files:\n" + File(2).string() + "\n" +
                  File(7).string());
}

TEST(FileProblems, MessageNamesEveryFileOnItsOwnLine) {
    const FileProblems none;
    EXPECT_TRUE(none.empty());
    const FileProblems one{{"/opt/sign/HistoryMsg2.ini"}};
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one.Message("Could not write the message history files:"),
              "Could not write the message history files:\n/opt/sign/HistoryMsg2.ini");
    EXPECT_EQ(one.Message(""), "/opt/sign/HistoryMsg2.ini");
}

TEST_F(HistoryStoreTest, ObserverHearsOfEveryInsertAndReset) {
    RecordingObserver observer(m_store);
    m_store.SetObserver(&observer);

    WriteFileBytes(File(1), "HELLO-59\r\n");
    Load();
    EXPECT_EQ(observer.Take(), (std::vector<std::string>{"about to reset", "reset"}));

    Slots slots{};
    slots[0] = {"HELLO", 9, 5}; // already held: no insert for slot 1
    m_store.RecordHistories(slots);
    std::vector<std::string> expected;
    for (int slot = 2; slot <= kSlotCount; ++slot) {
        const std::string number = std::to_string(slot);
        expected.push_back("about to insert " + number + " at size 1");
        expected.push_back("inserted " + number + " at size 2");
    }
    EXPECT_EQ(observer.Take(), expected);

    m_store.RecordHistories(slots);
    EXPECT_TRUE(observer.Take().empty());

    m_store.ClearHistories();
    EXPECT_EQ(observer.Take(), (std::vector<std::string>{"about to reset", "reset"}));

    RecalledSlot recalled;
    EXPECT_FALSE(m_store.Choose(2, 0, recalled));
    EXPECT_EQ(observer.Take(), (std::vector<std::string>{"about to reset", "reset"}));

    Save();
    EXPECT_TRUE(observer.Take().empty());
    m_store.SetObserver(nullptr);
}

} // namespace
