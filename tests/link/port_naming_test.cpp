// The port names on every system: the folder of the running program, where the programs keep
// their files.

#include "link/port_naming.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace ledsign::link {
namespace {

namespace fs = std::filesystem;

TEST(ExecutableFolder, IsTheFolderOfTheRunningProgramWhereverWeStand) {
    const test_support::TempDir elsewhere;
    const fs::path before = fs::current_path();
    fs::current_path(elsewhere.Path());
    const fs::path folder = ExecutableFolder();
    fs::current_path(before);

    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_NE(folder, elsewhere.Path());
    // The test program's own name, link_tests or link_tests.exe, given by the build.
    EXPECT_TRUE(fs::exists(folder / LEDSIGN_TEST_PROGRAM_NAME)) << folder;
}

} // namespace
} // namespace ledsign::link
