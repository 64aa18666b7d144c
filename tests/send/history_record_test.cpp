// What --last reads from a history folder that cannot be reached, or is not there yet.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "send/history_record.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace ledsign::send_test {
namespace {

namespace fs = std::filesystem;
using send::LastMessages;
using send::ReadLastMessages;

struct FolderCase {
    const char* name;
    // Makes what lies at and above the data folder; gives the folder.
    fs::path (*make)(const fs::path& root);
    std::string problem; // after "cannot read the history in FOLDER (", with ROOT for the root
};

// A folder that cannot be reached has no history to send: sending four empty slots would
// blank the sign.
class LastFromAFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(LastFromAFolder, ThatCannotBeReachedSendsNothing) {
    const test_support::TempDir root;
    const FolderCase& c = GetParam();
    const fs::path folder = c.make(root.Path());
    const LastMessages last = ReadLastMessages(folder);
    ASSERT_TRUE(last.problem.has_value());
    std::string problem = c.problem;
    problem.replace(problem.find("ROOT"), 4, root.Path().string());
    EXPECT_EQ(*last.problem, "cannot read the history in " + folder.string() + " (" + problem +
                                 "); nothing was sent");
}

INSTANTIATE_TEST_SUITE_P(Cases, LastFromAFolder,
                         testing::Values(
                             // XDG_DATA_HOME set to a file.
                             FolderCase{"UnderAFile",
                                        [](const fs::path& root) {
                                            test_support::WriteFileBytes(root / "file", "");
                                            return root / "file" / "ledsign";
                                        },
                                        "ROOT/file is not a folder"},
                             FolderCase{"AFileItself",
                                        [](const fs::path& root) {
                                            test_support::WriteFileBytes(root / "ledsign", "");
                                            return root / "ledsign";
                                        },
                                        "ROOT/ledsign is not a folder"},
                             FolderCase{"ALinkThatLoops",
                                        [](const fs::path& root) {
                                            fs::create_symlink(root / "loop", root / "loop");
                                            return root / "loop" / "ledsign";
                                        },
                                        "ROOT/loop/ledsign: Too many levels of symbolic links"}),
                         [](const testing::TestParamInfo<FolderCase>& info) {
                             return std::string(info.param.name);
                         });

// Nothing was ever recorded: an empty history, each slot sent empty as documented.
TEST(LastFromAFolder, NotMadeYetIsAnEmptyHistory) {
    const test_support::TempDir root;
    const LastMessages last = ReadLastMessages(root.Path() / "data" / "ledsign");
    EXPECT_FALSE(last.problem.has_value());
    EXPECT_EQ(last.texts, (std::vector<std::string>{"", "", "", ""}));
}

} // namespace
} // namespace ledsign::send_test
