#include "link/port_url.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace ledsign::link {
namespace {

using Protocol = PortUrl::Protocol;

struct GoodUrl {
    const char* name;
    std::string text;
    PortUrl url;
    std::string written; // how ToString writes it
};

void PrintTo(const GoodUrl& c, std::ostream* out) {
    *out << c.name;
}

class PortUrlGood : public testing::TestWithParam<GoodUrl> {};

TEST_P(PortUrlGood, ParsesAndIsWrittenTheSameWay) {
    const PortUrlParse parsed = ParsePortUrl(GetParam().text);
    ASSERT_TRUE(parsed.url) << parsed.problem;
    EXPECT_EQ(*parsed.url, GetParam().url);
    EXPECT_EQ(ToString(*parsed.url), GetParam().written);
    EXPECT_TRUE(IsPortUrl(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Forms, PortUrlGood,
                         testing::Values(GoodUrl{"RawByName",
                                                 "socket://sign-hall.local:4001",
                                                 {Protocol::RawTcp, "sign-hall.local", 4001},
                                                 "socket://sign-hall.local:4001"},
                                         GoodUrl{"Rfc2217ByAddress",
                                                 "rfc2217://192.168.1.20:2217",
                                                 {Protocol::Rfc2217, "192.168.1.20", 2217},
                                                 "rfc2217://192.168.1.20:2217"},
                                         GoodUrl{"SchemeInCapitals",
                                                 "RFC2217://Sign_2:1",
                                                 {Protocol::Rfc2217, "Sign_2", 1},
                                                 "rfc2217://Sign_2:1"},
                                         GoodUrl{"TrailingSlash",
                                                 "socket://sign:65535/",
                                                 {Protocol::RawTcp, "sign", 65535},
                                                 "socket://sign:65535"},
                                         GoodUrl{"Ipv6",
                                                 "rfc2217://[::1]:2000",
                                                 {Protocol::Rfc2217, "::1", 2000},
                                                 "rfc2217://[::1]:2000"},
                                         GoodUrl{"Ipv6WithZone",
                                                 "socket://[fe80::1%eth0]:7",
                                                 {Protocol::RawTcp, "fe80::1%eth0", 7},
                                                 "socket://[fe80::1%eth0]:7"},
                                         GoodUrl{"Ipv4InIpv6",
                                                 "socket://[::ffff:10.0.0.1]:80",
                                                 {Protocol::RawTcp, "::ffff:10.0.0.1", 80},
                                                 "socket://[::ffff:10.0.0.1]:80"}),
                         [](const testing::TestParamInfo<GoodUrl>& info) {
                             return info.param.name;
                         });

struct BadUrl {
    const char* name;
    std::string text;
    std::string problem; // before " (socket://HOST:PORT or rfc2217://HOST:PORT)"
};

void PrintTo(const BadUrl& c, std::ostream* out) {
    *out << c.name;
}

class PortUrlBad : public testing::TestWithParam<BadUrl> {};

TEST_P(PortUrlBad, SaysWhatIsWrong) {
    const PortUrlParse parsed = ParsePortUrl(GetParam().text);
    EXPECT_FALSE(parsed.url);
    EXPECT_EQ(parsed.problem, GetParam().problem + " (socket://HOST:PORT or rfc2217://HOST:PORT)");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PortUrlBad,
    testing::Values(
        BadUrl{"NoUrl", "com1", "no network port address"},
        BadUrl{"UnknownScheme", "telnet://sign:23", "unknown kind of port \"telnet\""},
        BadUrl{"NoPort", "socket://sign", "the port number is missing"},
        BadUrl{"EmptyPort", "socket://sign:", "the port number is missing"},
        BadUrl{"PortZero", "socket://sign:0", "\"0\" is no port number 1 to 65535"},
        BadUrl{"PortTooHigh", "socket://sign:65536", "\"65536\" is no port number 1 to 65535"},
        BadUrl{"PortNotANumber", "socket://sign:http", "\"http\" is no port number 1 to 65535"},
        BadUrl{"NoHost", "socket://:2000", "the host is missing"},
        BadUrl{"Ipv6WithoutBrackets", "socket://::1:2000", "an IPv6 address goes in brackets"},
        BadUrl{"Ipv6Unclosed", "socket://[::1:2000", "an IPv6 address lacks its closing bracket"},
        BadUrl{"NotIpv6", "socket://[sign]:2000", "\"sign\" is no IPv6 address"},
        BadUrl{"Options", "rfc2217://sign:2000?logging=debug",
               "nothing may follow the port number"},
        BadUrl{"Path", "socket://sign:2000/tty", "nothing may follow the port number"},
        BadUrl{"UserName", "socket://me@sign:2000",
               "a user name or password (before \"@\") is not taken"},
        BadUrl{"UserAndPassword", "rfc2217://me:secret@sign:2000",
               "a user name or password (before \"@\") is not taken"},
        // Shown, never obeyed.
        BadUrl{"ControlCharacters", "socket://si\x1b[2Jgn:1", "\"si\\x1B[2Jgn\" is no host name"},
        BadUrl{"DirectionMark", "socket://sign\u202e:1", "\"signU+202E\" is no host name"}),
    [](const testing::TestParamInfo<BadUrl>& info) { return info.param.name; });

TEST(PortUrlKind, OnlyASchemeAndColonSlashSlashMakeAUrl) {
    EXPECT_TRUE(IsPortUrl("socket://sign:1"));
    EXPECT_TRUE(IsPortUrl("x-y+z.1://"));
    EXPECT_FALSE(IsPortUrl("com1"));
    EXPECT_FALSE(IsPortUrl("/dev/ttyUSB0"));
    EXPECT_FALSE(IsPortUrl("://sign:1"));
    EXPECT_FALSE(IsPortUrl("1socket://sign:1"));
    EXPECT_FALSE(IsPortUrl("./socket://sign:1"));
}

} // namespace
} // namespace ledsign::link