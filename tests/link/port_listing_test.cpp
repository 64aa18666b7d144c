// The serial device listing against a fake sysfs and device folder.

#include "link/port_listing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/fake_devices.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace ledsign::link {
namespace {

namespace fs = std::filesystem;
using test_support::FakeDevices;
using test_support::TempDir;

constexpr const char* kFtdiById = FakeDevices::kFtdiById;

class PortListing : public testing::Test {
protected:
    PortListing() { m_fake.AddTypicalDevices(); }

    DevicePlaces Places() const {
        return {.sysfsRoot = m_fake.Sys(), .deviceFolder = m_fake.Dev()};
    }
    std::vector<SerialDevice> List(const HolderLookup& heldBy = {}) const {
        return ListSerialDevices(m_bin.Path(), Places(), heldBy);
    }
    static SerialDevice Named(const std::vector<SerialDevice>& devices, const std::string& name) {
        for (const SerialDevice& device : devices) {
            if (device.name == name) {
                return device;
            }
        }
        throw std::runtime_error(name + " is not listed");
    }

    FakeDevices m_fake;
    TempDir m_bin; // the folder of the executables, where COM1 to COM4 live
};

TEST_F(PortListing, ListsThePortsWithHardwareInNaturalOrder) {
    std::vector<std::string> names;
    for (const SerialDevice& device : List()) {
        names.push_back(device.name);
    }
    // No virtual terminal, no ttyS without a UART; ttyUSB10 after ttyUSB0.
    EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyUSB0", "ttyUSB10"}));
}

TEST_F(PortListing, ReadsWhatEachDeviceIs) {
    const std::vector<SerialDevice> devices = List();

    const SerialDevice ftdi = Named(devices, "ttyUSB0");
    EXPECT_EQ(ftdi.path, m_fake.DevicePath("ttyUSB0"));
    EXPECT_EQ(ftdi.byId, m_fake.ById(kFtdiById));
    EXPECT_EQ(ftdi.driver, "ftdi_sio");
    EXPECT_EQ(ftdi.vendorId, "0403");
    EXPECT_EQ(ftdi.productId, "6001");
    EXPECT_EQ(ftdi.manufacturer, "FTDI");
    EXPECT_EQ(ftdi.product, "FT232R USB UART");
    EXPECT_EQ(ftdi.access.state, DeviceAccess::State::Allowed); // our own pseudo-terminal

    // The modem's tty hangs off the USB interface, one level nearer the USB device.
    const SerialDevice acm = Named(devices, "ttyACM0");
    EXPECT_EQ(acm.driver, "cdc_acm");
    EXPECT_EQ(acm.vendorId + ":" + acm.productId, "2341:0043");
    EXPECT_EQ(acm.product, "Uno");
    EXPECT_TRUE(acm.byId.empty());

    // The UART's own driver, not the serial core's port and ctrl devices in between.
    const SerialDevice uart = Named(devices, "ttyS0");
    EXPECT_EQ(uart.driver, "serial");
    EXPECT_TRUE(uart.vendorId.empty());
    EXPECT_TRUE(uart.product.empty());
}

TEST_F(PortListing, NamesThePortsThatLeadToEachDeviceAsTheEditorMapsThem) {
    fs::create_symlink(m_fake.ById(kFtdiById), m_bin / "COM1");
    fs::create_symlink(m_fake.DevicePath("ttyUSB0"), m_bin / "COM3");
    fs::create_symlink(m_fake.DevicePath("ttyACM0"), m_bin / "COM4");
    fs::create_symlink(m_bin / "gone", m_bin / "COM2");
    const std::vector<SerialDevice> devices = List();
    EXPECT_EQ(Named(devices, "ttyUSB0").ports, (std::vector<int>{1, 3}));
    EXPECT_EQ(Named(devices, "ttyACM0").ports, (std::vector<int>{4}));
    EXPECT_TRUE(Named(devices, "ttyUSB10").ports.empty());
}

TEST_F(PortListing, APortWithoutItsDeviceFileIsListedAsMissing) {
    m_fake.AddBuiltIn("ttyS2", "4", false);
    const SerialDevice uart = Named(List(), "ttyS2");
    EXPECT_EQ(uart.access.state, DeviceAccess::State::Missing);
    EXPECT_TRUE(uart.ports.empty());
}

// A device names itself; its strings must not reach a terminal as control sequences.
TEST_F(PortListing, ControlCharactersInADevicesNameAreMadeHarmless) {
    m_fake.AddUsb({.tty = "ttyUSB1",
                   .driver = "ch341",
                   .vendorId = "1a86",
                   .productId = "7523",
                   .manufacturer = "Evil\x1b[2J\u202e",
                   .product = "Ser\u0085ial \u00e9"}); // a C1 control, then an ordinary é
    const SerialDevice device = Named(List(), "ttyUSB1");
    EXPECT_EQ(device.manufacturer, "Evil\\x1B[2JU+202E");
    EXPECT_EQ(device.product, "SerU+0085ial \u00e9");
}

TEST_F(PortListing, TheHolderLookupIsAskedForEachDevice) {
    std::vector<fs::path> asked;
    const std::vector<SerialDevice> devices = List([&](const fs::path& device) {
        asked.push_back(device);
        return device.filename() == "ttyUSB0" ? std::optional<pid_t>(4242) : std::nullopt;
    });
    EXPECT_EQ(asked.size(), devices.size());
    EXPECT_EQ(Named(devices, "ttyUSB0").access.heldBy, std::optional<pid_t>(4242));
    EXPECT_EQ(Named(devices, "ttyS0").access.heldBy, std::nullopt);
}

TEST_F(PortListing, StableNameIsTheByIdLinkOfTheSameDevice) {
    EXPECT_EQ(StableDeviceName(m_fake.DevicePath("ttyUSB0"), Places()), m_fake.ById(kFtdiById));
    EXPECT_EQ(StableDeviceName(m_fake.ById(kFtdiById), Places()), m_fake.ById(kFtdiById));
    EXPECT_TRUE(StableDeviceName(m_fake.DevicePath("ttyACM0"), Places()).empty());
    EXPECT_TRUE(StableDeviceName(m_fake.DevicePath("ttyUSB9"), Places()).empty());
}

TEST_F(PortListing, DescribesWhatEachPortLeadsTo) {
    const test_support::PtyPair terminal;
    fs::create_symlink(m_fake.ById(kFtdiById), m_bin / "COM1");
    fs::create_symlink(m_bin / "unplugged", m_bin / "COM2");
    fs::create_symlink(terminal.SlavePath(), m_bin / "COM3");
    fs::create_symlink("/dev/null", m_bin / "COM4");
    EXPECT_EQ(DescribePort(1, m_bin.Path(), Places()),
              m_fake.DevicePath("ttyUSB0").string() + ", FT232R USB UART");
    EXPECT_EQ(DescribePort(2, m_bin.Path(), Places()),
              (m_bin / "unplugged").string() + ", no such device");
    EXPECT_EQ(DescribePort(3, m_bin.Path(), Places()),
              terminal.SlavePath().string() + ", pseudo-terminal");
    EXPECT_EQ(DescribePort(4, m_bin.Path(), Places()), "/dev/null, not a serial device");
    EXPECT_EQ(DescribePort(5, m_bin.Path(), Places()), "no such port");

    fs::remove(m_bin / "COM2");
    fs::create_symlink(m_bin / "loop", m_bin / "COM2");
    fs::create_symlink(m_bin / "COM2", m_bin / "loop");
    EXPECT_EQ(DescribePort(2, m_bin.Path(), Places()),
              (m_bin / "COM2").string() + ", a link that loops");
}

// A COMp file naming a network port: the tooltip names the URL, and shows a file's text that
// is no URL only as far as it is plain.
TEST_F(PortListing, DescribesANetworkPortByItsUrl) {
    std::ofstream(m_bin / "COM1") << "RFC2217://sign-hall:2000\n";
    std::ofstream(m_bin / "COM2") << "socket://[::1]:4001";
    std::ofstream(m_bin / "COM3") << "socket://sign\x1b[2J\n";
    EXPECT_EQ(DescribePort(1, m_bin.Path(), Places()),
              "rfc2217://sign-hall:2000, network port (RFC 2217)");
    EXPECT_EQ(DescribePort(2, m_bin.Path(), Places()), "socket://[::1]:4001, network port (TCP)");
    EXPECT_EQ(DescribePort(3, m_bin.Path(), Places()),
              "socket://sign\\x1B[2J, not a network port address");
}

TEST(DescribeDeviceTest, SaysWhatTheDeviceIsInAFewWords) {
    struct Case {
        SerialDevice device;
        const char* expected;
    };
    const auto device = [](std::string driver, std::string vendor, std::string product) {
        SerialDevice d;
        d.path = "/dev/ttyX0";
        d.driver = std::move(driver);
        d.vendorId = std::move(vendor);
        d.productId = d.vendorId.empty() ? "" : "6001";
        d.product = std::move(product);
        return d;
    };
    const Case cases[] = {
        {device("ftdi_sio", "0403", "FT232R USB UART"), "/dev/ttyX0, FT232R USB UART"},
        {device("pl2303", "067b", ""), "/dev/ttyX0, USB serial adapter 067b:6001"},
        {device("serial8250", "", ""), "/dev/ttyX0, built-in serial port"},
        {device("serial", "", ""), "/dev/ttyX0, built-in serial port"},
        {device("imx-uart", "", ""), "/dev/ttyX0, imx-uart serial port"},
        {device("", "", ""), "/dev/ttyX0, serial port"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescribeDevice(c.device), c.expected);
    }
}

struct AccessCase {
    const char* name;
    mode_t mode;
    uid_t uid;
    std::vector<gid_t> groups;
    DeviceAccess::State expected;
    bool suggestsGroup; // names the device's group to join
};

class PermissionAccess : public testing::TestWithParam<AccessCase> {};

// The device: owner 1000, group 20, as /dev/ttyUSB0 usually is (root:dialout, 0660) but with
// an owner that is not root, so the owner's own bits can be tried.
constexpr uid_t kOwner = 1000;
constexpr gid_t kGroup = 20;

TEST_P(PermissionAccess, DecidesByTheClassThatAppliesAndNamesTheGroupToJoin) {
    const AccessCase& c = GetParam();
    const DeviceAccess access = AccessByPermission(c.mode, kOwner, kGroup, c.uid, c.groups);
    EXPECT_EQ(access.state, c.expected);
    EXPECT_EQ(!access.groupToJoin.empty(), c.suggestsGroup) << access.groupToJoin;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PermissionAccess,
    testing::Values(
        AccessCase{"RootAlways", 0000, 0, {0}, DeviceAccess::State::Allowed, false},
        AccessCase{"OwnerReadWrite", 0600, kOwner, {}, DeviceAccess::State::Allowed, false},
        // The owner's bits alone count for the owner, even where the group's would allow.
        AccessCase{
            "OwnerReadOnly", 0460, kOwner, {kGroup}, DeviceAccess::State::NoPermission, false},
        AccessCase{"GroupMember", 0660, 1001, {5, kGroup}, DeviceAccess::State::Allowed, false},
        AccessCase{"NotInGroup", 0660, 1001, {5}, DeviceAccess::State::NoPermission, true},
        AccessCase{"GroupMayNotWrite", 0640, 1001, {5}, DeviceAccess::State::NoPermission, false},
        AccessCase{"OthersMay", 0666, 1001, {}, DeviceAccess::State::Allowed, false},
        AccessCase{"MemberWithoutGroupBits",
                   0606,
                   1001,
                   {kGroup},
                   DeviceAccess::State::NoPermission,
                   false}),
    [](const testing::TestParamInfo<AccessCase>& info) { return info.param.name; });

TEST(PermissionAccessGroup, NamesTheGroupByItsName) {
    const DeviceAccess access = AccessByPermission(0660, kOwner, 0, 1001, std::vector<gid_t>{});
    EXPECT_EQ(access.groupToJoin, "root");
}

} // namespace
} // namespace ledsign::link