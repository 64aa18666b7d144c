// The port names on Linux: the COM entries beside the executable, the ttyS devices, and the
// entries that name a network port.

#include "link/port_naming.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "support/temp_dir.h"

namespace ledsign::link {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

enum class Entry { None, SymlinkToDevice, DanglingSymlink, RegularFile, Folder };

struct NamingCase {
    const char* name;
    int port;
    Entry entry;
    bool expectEntry;     // the COMp entry is the device
    const char* fallback; // otherwise this device, or "" for no device at all
};

class DeviceNaming : public testing::TestWithParam<NamingCase> {};

TEST_P(DeviceNaming, PicksTheEntryBesideTheExecutableOrTheNumberedSerialDevice) {
    const NamingCase& param = GetParam();
    const TempDir folder;
    const fs::path entry = folder / ("COM" + std::to_string(param.port));
    switch (param.entry) {
    case Entry::None:
        break;
    case Entry::SymlinkToDevice:
        fs::create_symlink("/dev/null", entry);
        break;
    case Entry::DanglingSymlink:
        fs::create_symlink(folder / "nothing-here", entry);
        break;
    case Entry::RegularFile:
        std::ofstream(entry) << "not a port\n";
        break;
    case Entry::Folder:
        fs::create_directory(entry);
        break;
    }
    const fs::path expected = param.expectEntry ? entry : fs::path(param.fallback);
    EXPECT_EQ(DevicePathForPort(param.port, folder.Path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, DeviceNaming,
    testing::Values(NamingCase{"Com1WithoutEntry", 1, Entry::None, false, "/dev/ttyS0"},
                    NamingCase{"Com2WithoutEntry", 2, Entry::None, false, "/dev/ttyS1"},
                    NamingCase{"Com3WithoutEntry", 3, Entry::None, false, "/dev/ttyS2"},
                    NamingCase{"Com4WithoutEntry", 4, Entry::None, false, "/dev/ttyS3"},
                    NamingCase{"Com1Symlink", 1, Entry::SymlinkToDevice, true, ""},
                    NamingCase{"Com4Symlink", 4, Entry::SymlinkToDevice, true, ""},
                    // The operator named a device that isn't there: opening it must fail loudly,
                    // not quietly fall back to a serial port the operator did not choose.
                    NamingCase{"DanglingSymlink", 2, Entry::DanglingSymlink, true, ""},
                    NamingCase{"RegularFile", 3, Entry::RegularFile, true, ""},
                    NamingCase{"Folder", 1, Entry::Folder, true, ""},
                    NamingCase{"PortZero", 0, Entry::None, false, ""},
                    NamingCase{"PortFive", 5, Entry::None, false, ""},
                    NamingCase{"NegativePort", -1, Entry::None, false, ""}),
    [](const testing::TestParamInfo<NamingCase>& info) { return info.param.name; });

TEST(DeviceNamingFolder, EntryOfAnotherPortDoesNotCount) {
    const TempDir folder;
    fs::create_symlink("/dev/null", folder / "COM2");
    EXPECT_EQ(DevicePathForPort(1, folder.Path()), fs::path("/dev/ttyS0"));
    EXPECT_EQ(DevicePathForPort(2, folder.Path()), folder / "COM2");
}

// The working directory never decides the device, with or without a known folder.
TEST(DeviceNamingFolder, WorkingDirectoryIsNeverLookedAt) {
    const TempDir working;
    const TempDir executables;
    fs::create_symlink("/dev/null", working / "COM1");
    const fs::path before = fs::current_path();
    fs::current_path(working.Path());
    const fs::path withFolder = DevicePathForPort(1, executables.Path());
    const fs::path withoutFolder = DevicePathForPort(1, {});
    fs::current_path(before);
    EXPECT_EQ(withFolder, fs::path("/dev/ttyS0"));
    EXPECT_EQ(withoutFolder, fs::path("/dev/ttyS0"));
}

struct UrlFileCase {
    const char* name;
    std::string content;
    std::optional<std::string> url; // what the entry names, nullopt: no network port
};

void PrintTo(const UrlFileCase& c, std::ostream* out) {
    *out << c.name;
}

class PortUrlFile : public testing::TestWithParam<UrlFileCase> {};

TEST_P(PortUrlFile, NamesANetworkPortOnlyWhenItHoldsOneUrl) {
    const TempDir folder;
    std::ofstream(folder / "COM1", std::ios::binary) << GetParam().content;
    EXPECT_EQ(PortUrlInEntry(folder / "COM1"), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, PortUrlFile,
    testing::Values(
        UrlFileCase{"OneLine", "socket://10.0.0.5:4001\n", "socket://10.0.0.5:4001"},
        UrlFileCase{"BlanksAndCrLf", " \t rfc2217://[::1]:2000 \r\n\n", "rfc2217://[::1]:2000"},
        UrlFileCase{"WithoutLineEnd", "rfc2217://sign:2000", "rfc2217://sign:2000"},
        // Still meant as a network port: opening it says what is wrong with it.
        UrlFileCase{"UnknownScheme", "telnet://sign:23\n", "telnet://sign:23"},
        UrlFileCase{"OtherText", "not a port\n", std::nullopt},
        UrlFileCase{"Empty", "", std::nullopt},
        UrlFileCase{"TooLarge", "socket://sign:2000" + std::string(2000, ' '), std::nullopt}),
    [](const testing::TestParamInfo<UrlFileCase>& info) { return info.param.name; });

// A link leads to a device, whatever it points at; a folder is no file.
TEST(PortUrlFileKinds, OnlyARegularFileOfItsOwnNamesANetworkPort) {
    const TempDir folder;
    std::ofstream(folder / "url") << "socket://sign:2000\n";
    fs::create_symlink(folder / "url", folder / "COM1");
    fs::create_directory(folder / "COM2");
    EXPECT_EQ(PortUrlInEntry(folder / "COM1"), std::nullopt);
    EXPECT_EQ(PortUrlInEntry(folder / "COM2"), std::nullopt);
    EXPECT_EQ(PortUrlInEntry(folder / "COM3"), std::nullopt);
    EXPECT_EQ(PortUrlInEntry(folder / "url"), "socket://sign:2000");
}

} // namespace
} // namespace ledsign::link