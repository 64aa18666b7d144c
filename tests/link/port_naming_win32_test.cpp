#include "link/port_naming.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace ledsign::link {
namespace {

namespace fs = std::filesystem;

// (No file called COM1 is made here to show that it is ignored: on Windows that name is the
// port itself in every folder, and writing to it writes to the line.)
TEST(DeviceNamingWin32, PortsAreTheSystemsComPortsWhateverTheFolder) {
    const test_support::TempDir folder;
    EXPECT_EQ(DevicePathForPort(1, folder.Path()), fs::path(L"\\\\.\\COM1"));
    EXPECT_EQ(DevicePathForPort(4, {}), fs::path(L"\\\\.\\COM4"));
    for (const int port : {0, 5, -1}) {
        EXPECT_TRUE(DevicePathForPort(port, folder.Path()).empty()) << port;
    }
}

TEST(ExecutableFolderWin32, IsTheFolderOfTheRunningProgramWhereverWeStand) {
    const test_support::TempDir elsewhere;
    const fs::path before = fs::current_path();
    fs::current_path(elsewhere.Path());
    const fs::path folder = ExecutableFolder();
    fs::current_path(before);

    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_NE(folder, elsewhere.Path());
    EXPECT_TRUE(fs::exists(folder / "link_tests.exe")) << folder;
}

} // namespace
} // namespace ledsign::link