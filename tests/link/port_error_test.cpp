#include "link/port_error.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace ledsign::link {
namespace {

using Reason = PortError::Reason;

struct LineCase {
    const char* name;
    PortError error;
    std::string line;
};

void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

class PortErrorLine : public testing::TestWithParam<LineCase> {};

TEST_P(PortErrorLine, NamesThePortTheDeviceAndTheReason) {
    EXPECT_EQ(DescribePortError(GetParam().error), GetParam().line);
}

PortError Error(const Reason reason) {
    PortError error;
    error.port = 1;
    error.device = "/opt/ledsign/COM1";
    error.target = "/dev/ttyUSB0";
    error.reason = reason;
    return error;
}

PortError Network(const Reason reason, const std::string& detail = {}) {
    PortError error = Error(reason);
    error.target = "rfc2217://sign:2000";
    error.detail = detail;
    error.seconds = 5;
    return error;
}

PortError WithDetail(PortError error, const std::string& detail) {
    error.detail = detail;
    return error;
}

PortError WithGroup(PortError error, const std::string& group) {
    error.group = group;
    return error;
}

PortError WithLock(PortError error, const std::int64_t owner, const std::string& program = {}) {
    error.owner = owner;
    error.program = program;
    error.lockFile = "/run/lock/LCK..ttyUSB0";
    return error;
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, PortErrorLine,
    testing::Values(
        LineCase{"NoSuchPort", PortError{7, {}, {}, Reason::NoSuchPort, {}, 0, {}, {}, {}},
                 "com7: no such port (com1 to com4)"},
        LineCase{"NoSuchDeviceWithoutLink",
                 PortError{3, "/dev/ttyS2", {}, Reason::NoSuchDevice, {}, 0, {}, {}, {}},
                 "com3 (/dev/ttyS2): no such device"},
        LineCase{"NoSuchDevice", Error(Reason::NoSuchDevice),
                 "com1 (/opt/ledsign/COM1 -> /dev/ttyUSB0): no such device"},
        LineCase{"PermissionDenied", WithGroup(Error(Reason::PermissionDenied), "dialout"),
                 "com1 (/opt/ledsign/COM1 -> /dev/ttyUSB0): permission denied (join the group "
                 "\"dialout\" and log in again)"},
        LineCase{"PermissionDeniedGroupUnknown", Error(Reason::PermissionDenied),
                 "com1 (/opt/ledsign/COM1 -> /dev/ttyUSB0): permission denied"},
        LineCase{"HeldByProcess", WithLock(Error(Reason::HeldByProcess), 4242),
                 "com1 (/opt/ledsign/COM1 -> /dev/ttyUSB0): held by process 4242 (lock file "
                 "/run/lock/LCK..ttyUSB0)"},
        // The holder's name where the system tells it, escaped as any text from outside.
        LineCase{"HeldByNamedProcess",
                 WithLock(Error(Reason::HeldByProcess), 4242, "ledsign-serve"),
                 "com1 (/opt/ledsign/COM1 -> /dev/ttyUSB0): held by ledsign-serve (process "
                 "4242, lock file /run/lock/LCK..ttyUSB0)"},
        LineCase{"HeldByProcessWithEscapeInName",
                 WithLock(Error(Reason::HeldByProcess), 7, "x\x1b]0;"),
                 "com1 (/opt/ledsign/COM1 -> /dev/ttyUSB0): held by x\\x1B]0; (process 7, "
                 "lock file /run/lock/LCK..ttyUSB0)"},
        LineCase{"HeldByAnotherProgram", Error(Reason::HeldByAnotherProgram),
                 "com1 (/opt/ledsign/COM1 -> /dev/ttyUSB0): held by another program"},
        LineCase{"HeldByAnUnreadableLock", WithLock(Error(Reason::HeldByAnotherProgram), 0),
                 "com1 (/opt/ledsign/COM1 -> /dev/ttyUSB0): held by another program (lock "
                 "file /run/lock/LCK..ttyUSB0 names no process)"},
        LineCase{"NotATerminal", Error(Reason::NotATerminal),
                 "com1 (/opt/ledsign/COM1 -> /dev/ttyUSB0): not a terminal"},
        // A device named directly, through a link of its own and without one.
        LineCase{"DeviceNamedDirectly",
                 PortError{0, "/dev/ttyUSB1", {}, Reason::NoSuchDevice, {}, 0, {}, {}, {}},
                 "/dev/ttyUSB1: no such device"},
        LineCase{"DeviceNamedDirectlyByALink",
                 PortError{0, "/dev/sign", "/dev/ttyUSB0", Reason::NotATerminal, {}, 0, {}, {}, {}},
                 "/dev/sign -> /dev/ttyUSB0: not a terminal"},
        LineCase{"DeviceFailed", WithDetail(Error(Reason::DeviceFailed), "Input/output error"),
                 "com1 (/opt/ledsign/COM1 -> /dev/ttyUSB0): device failed (Input/output error)"},
        LineCase{"SettingsRefused", Error(Reason::SettingsRefused),
                 "com1 (/opt/ledsign/COM1 -> /dev/ttyUSB0): settings refused (9600 baud 8N1 "
                 "raw)"},
        // Network ports: com1 through its file, and a URL named directly.
        LineCase{"ConnectionRefused", Network(Reason::ConnectionRefused),
                 "com1 (/opt/ledsign/COM1 -> rfc2217://sign:2000): connection refused"},
        LineCase{"HostNotFound", Network(Reason::HostNotFound),
                 "com1 (/opt/ledsign/COM1 -> rfc2217://sign:2000): host not found"},
        LineCase{"NoAnswer", Network(Reason::NoAnswer),
                 "com1 (/opt/ledsign/COM1 -> rfc2217://sign:2000): no answer within 5 s"},
        LineCase{"ConnectionClosed", Network(Reason::ConnectionClosed),
                 "com1 (/opt/ledsign/COM1 -> rfc2217://sign:2000): connection closed by the "
                 "server"},
        LineCase{"NetworkSettingsRefused",
                 Network(Reason::SettingsRefused, "the server set 300 baud"),
                 "com1 (/opt/ledsign/COM1 -> rfc2217://sign:2000): settings refused (the server "
                 "set 300 baud)"},
        LineCase{
            "UrlNamedDirectly",
            PortError{0, "socket://sign:2000", {}, Reason::ConnectionRefused, {}, 0, {}, {}, {}},
            "socket://sign:2000: connection refused"},
        LineCase{"NotAPortUrl",
                 PortError{0,
                           "socket://sign",
                           {},
                           Reason::NotAPortUrl,
                           {},
                           0,
                           {},
                           {},
                           "the port number is missing"},
                 "socket://sign: not a network port: the port number is missing"},
        // Names and the system's words come from outside: shown, never obeyed.
        LineCase{"NamesShownNotObeyed",
                 PortError{0,
                           "ttyX\x1b]0;TITLE\a\x1b[2J",
                           {},
                           Reason::OpenFailed,
                           {},
                           0,
                           {},
                           {},
                           "words\u202e reversed"},
                 "ttyX\\x1B]0;TITLE\\x07\\x1B[2J: cannot be opened: wordsU+202E reversed"}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

#ifdef _WIN32
struct RefusalCase {
    unsigned long code;
    Reason reason;
};

class PortRefusal : public testing::TestWithParam<RefusalCase> {};

// Windows says "access denied" for a COM port that another program holds.
TEST_P(PortRefusal, GivesTheReasonForTheSystemsErrorCode) {
    PortError error;
    SetOpenRefusal(error, GetParam().code);
    EXPECT_EQ(error.reason, GetParam().reason);
    EXPECT_EQ(error.detail.empty(), GetParam().reason != Reason::OpenFailed) << error.detail;
}

INSTANTIATE_TEST_SUITE_P(Codes, PortRefusal,
                         testing::Values(RefusalCase{2, Reason::NoSuchDevice},  // file not found
                                         RefusalCase{3, Reason::NoSuchDevice},  // path not found
                                         RefusalCase{55, Reason::NoSuchDevice}, // unplugged
                                         RefusalCase{5, Reason::HeldByAnotherProgram},
                                         RefusalCase{32, Reason::HeldByAnotherProgram},
                                         RefusalCase{87, Reason::OpenFailed},
                                         RefusalCase{121, Reason::OpenFailed}));

TEST(PortRefusal, OtherCodesCarryTheSystemsWordsWithoutLineEnd) {
    PortError error;
    error.port = 3;
    error.device = L"\\\\.\\COM3";
    SetOpenRefusal(error, 87); // ERROR_INVALID_PARAMETER
    const std::string line = DescribePortError(error);
    EXPECT_EQ(line.rfind("com3 (\\\\.\\COM3): cannot be opened: ", 0), 0U) << line;
    EXPECT_GT(line.size(), std::string("com3 (\\\\.\\COM3): cannot be opened: ").size());
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_NE(line.back(), '.');
}
#endif

} // namespace
} // namespace ledsign::link