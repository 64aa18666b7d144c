// Two ports that lead to one sign are refused before anything is sent, however they are named.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "link/port_choice.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace ledsign::link {
namespace {

namespace fs = std::filesystem;

PortChoice Device(const fs::path& path) {
    return {.number = 0, .device = path, .url = {}, .spelling = path.string()};
}
PortChoice Url(const std::string& url) {
    return {.number = 0, .device = {}, .url = url, .spelling = url};
}
PortChoice Com(int number) {
    return {.number = number, .device = {}, .url = {}, .spelling = "com" + std::to_string(number)};
}

class SharedDevice : public testing::Test {
protected:
    std::optional<std::string> Find(const std::vector<PortChoice>& ports) const {
        return FindSharedDevice(ports, m_folder.Path());
    }
    fs::path Folder() const { return m_folder.Path(); }

private:
    test_support::TempDir m_folder;
};

TEST_F(SharedDevice, OneDeviceByTwoNamesIsRefusedNamingTheFirstPair) {
    const fs::path device = Folder() / "ttyUSB0";
    test_support::WriteFileBytes(device, "");
    fs::create_symlink(device, Folder() / "COM1");
    fs::create_symlink(device, Folder() / "sign");
    EXPECT_EQ(Find({Com(2), Com(1), Device(Folder() / "sign")}),
              "ports 'com1' and '" + (Folder() / "sign").string() + "' lead to the same device " +
                  device.string() + "; give each sign once");
}

// A device that is not there (unplugged) is known by its path, with the links on the way to
// it resolved.
TEST_F(SharedDevice, OneMissingDeviceByTwoPathsIsRefused) {
    fs::create_directory(Folder() / "serial");
    fs::create_directory_symlink(Folder() / "serial", Folder() / "by-id");
    EXPECT_EQ(Find({Device(Folder() / "by-id" / "ttyUSB9"),
                    Device(Folder() / "serial" / "." / "ttyUSB9")}),
              "ports '" + (Folder() / "by-id" / "ttyUSB9").string() + "' and '" +
                  (Folder() / "serial" / "." / "ttyUSB9").string() + "' lead to the same device " +
                  (Folder() / "serial" / "ttyUSB9").string() + "; give each sign once");
}

TEST_F(SharedDevice, OneServerPortWhateverTheProtocolAndTheLettersOfItsHost) {
    test_support::WriteFileBytes(Folder() / "COM2", "rfc2217://Sign-Hall:2001\n");
    EXPECT_EQ(Find({Url("socket://sign-hall:2002"), Com(2), Url("socket://SIGN-HALL:2001")}),
              "ports 'com2' and 'socket://SIGN-HALL:2001' lead to the same network port "
              "Sign-Hall:2001; give each sign once");
    EXPECT_EQ(Find({Url("telnet://x:1"), Url("telnet://x:1")}),
              "ports 'telnet://x:1' and 'telnet://x:1' lead to the same network port "
              "telnet://x:1; give each sign once");
}

TEST_F(SharedDevice, ManyPortsOfTheirOwnPassAndOneRepeatAtTheEndIsFound) {
    std::vector<PortChoice> ports;
    for (int n = 0; n < 2000; ++n) {
        ports.push_back(Device(Folder() / ("missing" + std::to_string(n))));
    }
    EXPECT_EQ(Find(ports), std::nullopt);
    ports.push_back(ports.front());
    EXPECT_EQ(Find(ports), "ports '" + ports.front().spelling + "' and '" + ports.front().spelling +
                               "' lead to the same device " + ports.front().spelling +
                               "; give each sign once");
}

} // namespace
} // namespace ledsign::link
