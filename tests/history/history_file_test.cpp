/*
 * Tests the history file layer. HistoryFilePath names a slot's file, ParseHistoryFile splits raw
 * bytes into entries, and FormatHistoryFile ends each entry with CRLF. ReadHistoryFile reports
 * Missing, Read or Unreadable along with the entries, and WriteHistoryFileAtomically replaces a
 * file so that it holds either the old bytes or the new ones. Each test works in its own TempDir
 * and checks the results through the raw byte and directory-listing helpers from test_files.h.
 */
#include "history/history_file.h"

#include <ostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "test_files.h"

namespace {

using ledsign::history::FormatHistoryFile;
using ledsign::history::ParseHistoryFile;
using ledsign::history::ReadHistoryFile;
using ledsign::history::ReadStatus;
using ledsign::history::WriteHistoryFileAtomically;
using ledsign::history_test::kHugeFileBytes;
using ledsign::history_test::Names;
using ledsign::history_test::ReadFileBytes;
using ledsign::history_test::WriteFileBytes;
using ledsign::test_support::TempDir;
using Entries = std::vector<std::string>;
using namespace std::string_literals; // "..."s keeps the NUL bytes inside a literal

// The slot number goes between "HistoryMsg" and ".ini", under the given folder.
TEST(HistoryFilePath, NamesTheSlotsFileInTheFolder) {
    EXPECT_EQ(ledsign::history::HistoryFilePath("/opt/sign", 1), "/opt/sign/HistoryMsg1.ini");
    EXPECT_EQ(ledsign::history::HistoryFilePath("/opt/sign", 8), "/opt/sign/HistoryMsg8.ini");
}

// One parse case: the file's bytes and the entries they must split into, in order.
struct ParseCase {
    const char* name;
    std::string bytes;
    Entries entries;
};

void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.name;
}

class ParseHistoryFileTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseHistoryFileTest, SplitsIntoEntries) {
    EXPECT_EQ(ParseHistoryFile(GetParam().bytes), GetParam().entries);
}

// The rules these cases fix: CRLF is one line end, while a lone CR or a lone LF is one end each,
// so "A\n\rB" gives {"A", "", "B"}. A final line end adds no empty entry, but an empty line
// between two ends is kept. Lines are neither trimmed, deduplicated nor checked for the entry
// form.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, ParseHistoryFileTest,
    testing::Values(
        ParseCase{"EmptyFile", "", {}}, ParseCase{"CrLf", "A-11\r\nB-22\r\n", {"A-11", "B-22"}},
        ParseCase{"LastLineWithoutEnd", "A-11\r\nB-22", {"A-11", "B-22"}},
        ParseCase{"OnlyLineWithoutEnd", "A-11", {"A-11"}},
        ParseCase{"LoneCr", "A\rB\r", {"A", "B"}}, ParseCase{"LoneLf", "A\nB\n", {"A", "B"}},
        ParseCase{"FinalLoneCrAddsNothing", "A\r", {"A"}},
        ParseCase{"FinalLoneLfAddsNothing", "A\n", {"A"}},
        ParseCase{"MixedEnds", "A\r\nB\rC\nD", {"A", "B", "C", "D"}},
        ParseCase{"LfCrIsTwoEnds", "A\n\rB", {"A", "", "B"}},
        ParseCase{"CrCrIsTwoEnds", "A\r\rB", {"A", "", "B"}},
        ParseCase{"LfLfIsTwoEnds", "A\n\nB", {"A", "", "B"}},
        ParseCase{"BlankLineInside", "A\r\n\r\nB\r\n", {"A", "", "B"}},
        ParseCase{"LoneCrAfterCrLf", "A\r\n\r", {"A", ""}}, ParseCase{"OnlyCrLf", "\r\n", {""}},
        ParseCase{"OnlyLoneCr", "\r", {""}}, ParseCase{"OnlyLoneLf", "\n", {""}},
        ParseCase{"TwoBlankLines", "\r\n\r\n", {"", ""}},
        ParseCase{"LeadingBlankLine", "\r\nA", {"", "A"}},
        ParseCase{"NoTrimming", " A \t\r\n\tB \r\n", {" A \t", "\tB "}},
        ParseCase{"RepeatedLinesKept", "A-11\r\nA-11\r\na-11\r\n", {"A-11", "A-11", "a-11"}},
        ParseCase{"NoFormTest", "not an entry\r\n-\r\nx\r\n", {"not an entry", "-", "x"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A NUL ends the text: the line before it is kept and every byte after it is dropped. In
// "B-2\0002" the escape \000 takes three octal digits, so the last '2' is a separate character
// after the NUL and is dropped with the rest.
INSTANTIATE_TEST_SUITE_P(
    Nul, ParseHistoryFileTest,
    testing::Values(ParseCase{"EndsTheText", "A-11\r\nB-2\0002\r\nC-33\r\n"s, {"A-11", "B-2"}},
                    ParseCase{"AtStart", "\0A-11\r\n"s, {}},
                    ParseCase{"RightAfterLineEnd", "A-11\r\n\0B-22\r\n"s, {"A-11"}},
                    ParseCase{"BetweenCrAndLf", "A-11\r\0\nB-22"s, {"A-11"}},
                    ParseCase{"AtEnd", "A-11\0"s, {"A-11"}}),
    [](const auto& info) { return std::string(info.param.name); });

// No encoding is checked; multibyte text, high bytes and control bytes other than CR, LF and NUL
// pass through as they are.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ParseHistoryFileTest,
    testing::Values(ParseCase{"Gb2312Kept", "\xC4\xE3\xBA\xC3-11\r\n", {"\xC4\xE3\xBA\xC3-11"}},
                    ParseCase{"HighBytesKept",
                              "\x80\x81\xFE\xFF\r\n\xA3\xA1",
                              {"\x80\x81\xFE\xFF", "\xA3\xA1"}},
                    ParseCase{"ControlBytesKept", "\x01\x1B\x7F\tZ\r\n", {"\x01\x1B\x7F\tZ"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two four-byte entries plus two two-byte CRLF endings make 12 bytes.
TEST(FormatHistoryFile, WritesTheTwelveByteExample) {
    EXPECT_EQ(FormatHistoryFile(Entries{"A-11", "B-22"}), "A-11\r\nB-22\r\n");
    EXPECT_EQ(FormatHistoryFile(Entries{"A-11", "B-22"}).size(), 12U);
}

// An empty list gives no bytes at all, but an empty entry still gets its own CRLF.
TEST(FormatHistoryFile, EndsEveryEntryWithCrLf) {
    EXPECT_EQ(FormatHistoryFile(Entries{}), "");
    EXPECT_EQ(FormatHistoryFile(Entries{""}), "\r\n");
    EXPECT_EQ(FormatHistoryFile(Entries{"-11"}), "-11\r\n");
    EXPECT_EQ(FormatHistoryFile(Entries{"", "X"}), "\r\nX\r\n");
}

TEST(FormatHistoryFile, KeepsEveryByteOfAnEntry) {
    // Every byte a line can carry: all but NUL, CR and LF.
    std::string everyByte;
    // Collects 253 bytes: 1 to 255 without CR and LF. NUL is left out because the parser would end
    // the text at it.
    for (int byte = 1; byte <= 0xFF; ++byte) {
        if (byte != '\r' && byte != '\n') {
            everyByte.push_back(static_cast<char>(byte));
        }
    }
    // The empty entry and "-11" sit between the long ones, so a wrong split would move bytes
    // across entries.
    const Entries entries{everyByte, "", "-11", everyByte.substr(0x70)};
    const std::string bytes = FormatHistoryFile(entries);
    EXPECT_EQ(bytes, everyByte + "\r\n\r\n-11\r\n" + everyByte.substr(0x70) + "\r\n");
    // Parsing the formatted bytes must give back the same list, so the two functions are inverses
    // for such entries.
    EXPECT_EQ(ParseHistoryFile(bytes), entries);
}

// A missing parent folder is reported like a missing file: Missing, with no entries.
TEST(ReadHistoryFile, MissingFileIsMissing) {
    const TempDir folder;
    const auto result = ReadHistoryFile(folder.Path() / "HistoryMsg1.ini");
    EXPECT_EQ(result.status, ReadStatus::Missing);
    EXPECT_TRUE(result.entries.empty());
    EXPECT_EQ(ReadHistoryFile(folder.Path() / "no-folder" / "HistoryMsg1.ini").status,
              ReadStatus::Missing);
}

// The read keeps bytes as they are, splits them by the same rules as ParseHistoryFile and drops
// "Y" after the NUL, which sets endedByNul; a file without a NUL leaves it false.
TEST(ReadHistoryFile, ReadsBytesAsTheyAre) {
    const TempDir folder;
    const auto path = folder.Path() / "HistoryMsg1.ini";
    WriteFileBytes(path, "HELLO-59\r\n\xC4\xE3\rWORLD-12\n\nX\0Y"s);
    const auto result = ReadHistoryFile(path);
    EXPECT_EQ(result.status, ReadStatus::Read);
    EXPECT_EQ(result.entries, (Entries{"HELLO-59", "\xC4\xE3", "WORLD-12", "", "X"}));
    EXPECT_TRUE(result.endedByNul);

    WriteFileBytes(path, "HELLO-59\r\n");
    EXPECT_FALSE(ReadHistoryFile(path).endedByNul);
}

// An empty file exists, so it is Read, not Missing.
TEST(ReadHistoryFile, EmptyFileIsReadWithoutEntries) {
    const TempDir folder;
    const auto path = folder.Path() / "HistoryMsg1.ini";
    WriteFileBytes(path, "");
    const auto result = ReadHistoryFile(path);
    EXPECT_EQ(result.status, ReadStatus::Read);
    EXPECT_TRUE(result.entries.empty());
}

// 20000 entries written through FormatHistoryFile must all come back, in order.
TEST(ReadHistoryFile, LargeFileIsReadWhole) {
    const TempDir folder;
    const auto path = folder.Path() / "HistoryMsg1.ini";
    Entries entries;
    for (int i = 0; i < 20000; ++i) {
        entries.push_back("ENTRY " + std::to_string(i) + "-59");
    }
    WriteFileBytes(path, FormatHistoryFile(entries));
    EXPECT_EQ(ReadHistoryFile(path).entries, entries);
}

// A file of this size, all of it a hole: nothing on disk, however large it claims to be.
void MakeSparseFile(const std::filesystem::path& path, std::uintmax_t size) {
    // A real line is written first; resize_file then pads the file with zero bytes, so any read of
    // it meets a NUL right after "A-11\r\n".
    WriteFileBytes(path, "A-11\r\n");
    std::filesystem::resize_file(path, size);
}

class OversizedFileTest : public testing::TestWithParam<std::uintmax_t> {};

// The size must be unchanged afterwards, so refusing the file neither truncated nor otherwise
// changed it.
TEST_P(OversizedFileTest, IsUnreadableWithoutBeingRead) {
    const TempDir folder;
    const auto path = folder.Path() / "HistoryMsg6.ini";
    MakeSparseFile(path, GetParam());
    const auto result = ReadHistoryFile(path);
    EXPECT_EQ(result.status, ReadStatus::Unreadable);
    EXPECT_TRUE(result.entries.empty());
    EXPECT_EQ(std::filesystem::file_size(path), GetParam());
}

// One byte past the cap, and the very large kHugeFileBytes.
INSTANTIATE_TEST_SUITE_P(Sizes, OversizedFileTest,
                         testing::Values(ledsign::history::kMaxHistoryFileBytes + 1,
                                         kHugeFileBytes));

// The cap is inclusive: a file of exactly kMaxHistoryFileBytes is read. The zero padding counts as
// a NUL, which gives one entry and endedByNul.
TEST(ReadHistoryFile, FileOfTheLargestSizeIsRead) {
    const TempDir folder;
    const auto path = folder.Path() / "HistoryMsg6.ini";
    MakeSparseFile(path, ledsign::history::kMaxHistoryFileBytes);
    const auto result = ReadHistoryFile(path);
    EXPECT_EQ(result.status, ReadStatus::Read);
    EXPECT_EQ(result.entries, Entries{"A-11"});
    EXPECT_TRUE(result.endedByNul);
}

// A directory at the file's path exists but is no file, so it is Unreadable rather than Missing.
TEST(ReadHistoryFile, SomethingThatIsNoFileIsUnreadable) {
    const TempDir folder;
    const auto directory = folder.Path() / "HistoryMsg1.ini";
    std::filesystem::create_directory(directory);
    EXPECT_EQ(ReadHistoryFile(directory).status, ReadStatus::Unreadable);

#ifdef _WIN32
    // A device opens like a file, and reading it might never end.
    EXPECT_EQ(ReadHistoryFile(L"\\\\.\\NUL").status, ReadStatus::Unreadable);
#else
    // A FIFO would block an ordinary open until someone writes to it.
    const auto fifo = folder.Path() / "HistoryMsg2.ini";
    // 0644 is the FIFO's mode; the assert stops the test where no FIFO can be made.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(ReadHistoryFile(fifo).status, ReadStatus::Unreadable);
#endif
}

#ifndef _WIN32
TEST(ReadHistoryFile, FileWithoutReadPermissionIsUnreadable) {
    // With euid 0 the permission check would not refuse the read, so the test would prove nothing.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files whatever their permissions";
    }
    const TempDir folder;
    const auto path = folder.Path() / "HistoryMsg1.ini";
    WriteFileBytes(path, "A-11\r\n");
    // Dropping every permission makes the open fail although the file exists.
    std::filesystem::permissions(path, std::filesystem::perms::none);
    EXPECT_EQ(ReadHistoryFile(path).status, ReadStatus::Unreadable);
}
#endif

TEST(WriteHistoryFileAtomically, CreatesTheFileWithExactlyItsBytes) {
    const TempDir folder;
    const auto path = folder.Path() / "HistoryMsg1.ini";
    ASSERT_TRUE(WriteHistoryFileAtomically(path, Entries{"A-11", "B-22"}));
    EXPECT_EQ(ReadFileBytes(path), "A-11\r\nB-22\r\n");
    // Only the target is listed, so no temporary file is left behind after a successful write.
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"HistoryMsg1.ini"}));
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only the permission bits are compared; a newly created file must get 0644.
    EXPECT_EQ(info.st_mode & 0777, 0644U);
#endif
}

// Any folder name, whatever the system's code page could hold.
TEST(WriteHistoryFileAtomically, WorksInAFolderWithANameBeyondAscii) {
    const TempDir parent;
    // The u8 literal gives the path its characters independently of the system's code page.
    const std::filesystem::path folder = parent / std::filesystem::path(u8"Grüße € 日本");
    std::filesystem::create_directory(folder);
    const auto path = ledsign::history::HistoryFilePath(folder, 2);
    ASSERT_TRUE(WriteHistoryFileAtomically(path, Entries{"A-11"}));
    // The second write replaces a file that now exists in that folder, so both creating and
    // replacing are covered.
    ASSERT_TRUE(WriteHistoryFileAtomically(path, Entries{"B-22", "A-11"}));
    EXPECT_EQ(ReadHistoryFile(path).entries, (Entries{"B-22", "A-11"}));
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"HistoryMsg2.ini"}));
}

TEST(WriteHistoryFileAtomically, EmptyListGivesZeroBytes) {
    const TempDir folder;
    const auto path = folder.Path() / "HistoryMsg1.ini";
    WriteFileBytes(path, "OLD-11\r\n");
    // An empty list still writes the file, leaving it present with zero bytes rather than removed.
    ASSERT_TRUE(WriteHistoryFileAtomically(path, Entries{}));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0U);
}

#ifndef _WIN32
TEST(WriteHistoryFileAtomically, ReplacesTheOldFileKeepingItsMode) {
    const TempDir folder;
    const auto path = folder.Path() / "HistoryMsg1.ini";
    WriteFileBytes(path, "OLD-11\r\nOLDER-22\r\nOLDEST-33\r\n");
    // A mode other than the new-file 0644 shows that the replacement copies the old file's mode.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(WriteHistoryFileAtomically(path, Entries{"NEW-99"}));
    EXPECT_EQ(ReadFileBytes(path), "NEW-99\r\n");
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"HistoryMsg1.ini"}));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}
#endif

// The write must fail without touching the directory or its contents, and without leaving a
// temporary file beside it.
TEST(WriteHistoryFileAtomically, FailsWhenTheTargetIsADirectory) {
    const TempDir folder;
    const auto path = folder.Path() / "HistoryMsg1.ini";
    std::filesystem::create_directory(path);
    WriteFileBytes(path / "inside", "kept");
    EXPECT_FALSE(WriteHistoryFileAtomically(path, Entries{"A-11"}));
    EXPECT_EQ(ReadFileBytes(path / "inside"), "kept");
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"HistoryMsg1.ini"}));
}

// Nothing may appear in the parent when the target's own folder does not exist.
TEST(WriteHistoryFileAtomically, FailsWhenTheFolderIsMissing) {
    const TempDir folder;
    EXPECT_FALSE(
        WriteHistoryFileAtomically(folder.Path() / "gone" / "HistoryMsg1.ini", Entries{"A-11"}));
    EXPECT_TRUE(Names(folder.Path()).empty());
}

#ifdef _WIN32
// Another program that has the file open without letting others delete it blocks the
// rename; the old bytes stay and the temporary file goes.
TEST(WriteHistoryFileAtomically, FailedReplaceLeavesTheOldBytes) {
    const TempDir folder;
    const auto path = folder.Path() / "HistoryMsg1.ini";
    const std::string old = "OLD-11\r\nOLDER-22\r\n";
    WriteFileBytes(path, old);
    // The share flags leave out FILE_SHARE_DELETE, which is what makes the replacing rename fail
    // while this handle is open.
    const HANDLE reader =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The handle is closed only after the failed write, so the write meets it open the whole time.
    EXPECT_FALSE(WriteHistoryFileAtomically(path, Entries{"NEW-99"}));
    ::CloseHandle(reader);
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"HistoryMsg1.ini"}));

    ASSERT_TRUE(WriteHistoryFileAtomically(path, Entries{"NEW-99"})); // once it is closed
    EXPECT_EQ(ReadFileBytes(path), "NEW-99\r\n");
}

// A program that holds the file only for a moment (a virus scanner, a backup) is waited for;
// meanwhile the save's temporary file is hidden, and the file it becomes is not.
TEST(WriteHistoryFileAtomically, WaitsForAMomentaryHolderWithItsTemporaryFileHidden) {
    // The write can only succeed once the scanner's handle closes. The scanner closes it after it
    // has seen a temporary file, or after about 400 one-millisecond looks, so the save has to keep
    // retrying meanwhile.
    const TempDir folder;
    const auto path = folder.Path() / "HistoryMsg1.ini";
    WriteFileBytes(path, "OLD-11\r\n");
    const HANDLE scanner =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
    DWORD temporaryAttributes = INVALID_FILE_ATTRIBUTES;
    std::thread scanning([&] {
        // Lets go once it has seen the save's temporary file waiting beside the file.
        for (int look = 0; look < 400 && temporaryAttributes == INVALID_FILE_ATTRIBUTES; ++look) {
            for (const std::string& name : Names(folder.Path())) {
                if (ledsign::history::IsInterruptedSaveName(name)) {
                    // The attributes are read while the temporary file still exists, to check
                    // whether it is hidden during the wait.
                    temporaryAttributes = ::GetFileAttributesW((folder / name).c_str());
                }
            }
            ::Sleep(1);
        }
        ::CloseHandle(scanner);
    });
    const bool written = WriteHistoryFileAtomically(path, Entries{"NEW-99"});
    scanning.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(ReadFileBytes(path), "NEW-99\r\n");
    ASSERT_NE(temporaryAttributes, INVALID_FILE_ATTRIBUTES) << "no temporary file was seen";
    // The temporary file was hidden while it waited, but the renamed file must not carry that
    // hidden attribute.
    EXPECT_NE(temporaryAttributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}
#else
// Entries of 51 characters plus CRLF make 53 bytes each, so 1000 of them need 53000 bytes, far
// past the 4096-byte file-size limit.
TEST(WriteHistoryFileAtomically, FailedWriteLeavesTheOldBytes) {
    const TempDir folder;
    const auto path = folder.Path() / "HistoryMsg1.ini";
    const std::string old = "OLD-11\r\nOLDER-22\r\n";
    WriteFileBytes(path, old);
    const Entries entries(1000, "A LONG MESSAGE THAT WILL NOT FIT UNDER THE LIMIT-59");
    {
        const ledsign::history_test::FileSizeLimit limit(4096);
        // Checking active() makes sure the limit is really in force, so a failed write here comes
        // from the limit and nothing else.
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(WriteHistoryFileAtomically(path, entries));
    }
    // The limit object's life ends at the closing brace above, before these checks read the old
    // bytes and the listing.
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"HistoryMsg1.ini"}));
}
#endif

} // namespace
