// The port names on Windows: the system's own COM ports.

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

} // namespace
} // namespace ledsign::link