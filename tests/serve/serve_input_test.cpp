// Bad input over real HTTP: each gets its status and a problem document, and nothing reaches the
// sign (the simulator's log holds idle bytes only).

#include <gtest/gtest.h>

#include <thread>

#include "serve_fixture.h"

namespace ledsign::serve_test {
namespace {

using namespace std::chrono_literals;

class ServeInputTest : public ServeFixture, public testing::Test {
protected:
    void SetUp() override {
        test_support::SimProcess& sign = StartSign("hall");
        StartServe({"--sign", "hall=" + sign.LinkPath().string(), "--max-connections", "3",
                    "--max-event-streams", "1", "--test-request-timeout-ms", "500"});
    }
    void TearDown() override {
        // The service is still alive and well, and the sign got nothing but idle bytes.
        EXPECT_EQ(Call("GET", "/api/v1/signs").status, 200);
        Serve().Stop(SIGTERM);
        EXPECT_TRUE(DownloadedBytes("hall").empty());
    }
};

struct BadRequest {
    const char* name;
    std::string method;
    std::string target;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    const char* detailPart;
};

class ServeBadRequest : public ServeInputTest, public testing::WithParamInterface<BadRequest> {};

TEST_P(ServeBadRequest, GetsItsStatusAndAProblemDocument) {
    const BadRequest& c = GetParam();
    const HttpResponse answer = Call(c.method, c.target, c.body, c.headers);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(answer.Header("content-type"), "application/problem+json");
    const json problem = Json(answer);
    EXPECT_EQ(problem["status"], c.status);
    EXPECT_NE(problem["detail"].get<std::string>().find(c.detailPart), std::string::npos)
        << problem.dump();
    // Never an invitation to other sites.
    EXPECT_EQ(answer.Header("access-control-allow-origin"), "");
    EXPECT_EQ(answer.Header("x-frame-options"), "DENY");
}

const std::string kSlots = R"({"slots":[{"text":"A"},{"text":"B"},{"text":"C"},{"text":"D"}]})";

INSTANTIATE_TEST_SUITE_P(
    Requests, ServeBadRequest,
    testing::Values(
        BadRequest{"MalformedJson",
                   "PUT",
                   "/api/v1/signs/hall/slots",
                   R"({"slots": [)",
                   {},
                   400,
                   "not well-formed JSON"},
        BadRequest{
            "NotAnObject", "PUT", "/api/v1/signs/hall/slots", "[1,2]", {}, 400, "JSON object"},
        BadRequest{"ThreeSlots",
                   "PUT",
                   "/api/v1/signs/hall/slots",
                   R"({"slots":[{"text":""},{"text":""},{"text":""}]})",
                   {},
                   400,
                   "four slots"},
        BadRequest{"TextNotAString",
                   "PUT",
                   "/api/v1/signs/hall/slots",
                   R"({"slots":[{"text":5},{"text":""},{"text":""},{"text":""}]})",
                   {},
                   400,
                   "slot 1: text must be a string"},
        BadRequest{"SpeedAsString",
                   "PUT",
                   "/api/v1/signs/hall/slots",
                   R"({"slots":[{"text":"","speed":"3"},{"text":""},{"text":""},{"text":""}]})",
                   {},
                   400,
                   "slot 1: speed must be a whole number from 1 to 9"},
        BadRequest{"LuminanceTen",
                   "PUT",
                   "/api/v1/signs/hall/slots",
                   R"({"slots":[{"text":""},{"text":"","luminance":10},{"text":""},{"text":""}]})",
                   {},
                   400,
                   "slot 2: luminance"},
        BadRequest{"StrictNotBoolean",
                   "PUT",
                   "/api/v1/signs/hall/slots",
                   R"({"slots":[{"text":""},{"text":""},{"text":""},{"text":""}],"strict":1})",
                   {},
                   400,
                   "strict must be true or false"},
        BadRequest{"PatchSlotFive",
                   "PATCH",
                   "/api/v1/signs/hall/slots",
                   R"({"slot":5,"text":"X"})",
                   {},
                   400,
                   "from 1 to 4"},
        BadRequest{"NotJsonType",
                   "PUT",
                   "/api/v1/signs/hall/slots",
                   kSlots,
                   {{"Content-Type", "text/plain"}},
                   415,
                   "Content-Type: application/json"},
        BadRequest{
            "StrictRefusesDropped",
            "PUT",
            "/api/v1/signs/hall/slots",
            R"({"slots":[{"text":"caf\u00e9"},{"text":""},{"text":""},{"text":""}],"strict":true})",
            {},
            422,
            "slot 1 holds characters the sign cannot show: '\u00e9' (U+00E9)"},
        BadRequest{"TooLong",
                   "PUT",
                   "/api/v1/signs/hall/slots",
                   R"({"slots":[{"text":")" + std::string(121, 'A') +
                       R"("},{"text":""},{"text":""},{"text":""}]})",
                   {},
                   422,
                   "slot 1 is 121 characters long; the sign takes at most 120"},
        BadRequest{"BadWait",
                   "PUT",
                   "/api/v1/signs/hall/slots?wait=soon",
                   kSlots,
                   {},
                   400,
                   "wait takes a whole number"},
        BadRequest{"NoSuchSign",
                   "PUT",
                   "/api/v1/signs/attic/slots",
                   kSlots,
                   {},
                   404,
                   "no sign named 'attic'"},
        BadRequest{
            "WrongMethod", "POST", "/api/v1/signs/hall/slots", kSlots, {}, 405, "PUT, PATCH"},
        BadRequest{"OversizeBody",
                   "PUT",
                   "/api/v1/signs/hall/slots",
                   std::string(17 * 1024, ' '),
                   {},
                   413,
                   "at most 16 KiB"},
        BadRequest{"WrongHost",
                   "PUT",
                   "/api/v1/signs/hall/slots",
                   kSlots,
                   {{"Host", "evil.example:8380"}},
                   403,
                   "Host header"},
        BadRequest{"CrossOriginPost",
                   "PUT",
                   "/api/v1/signs/hall/slots",
                   kSlots,
                   {{"Origin", "http://evil.example"}},
                   403,
                   "another site"},
        BadRequest{"CrossSiteFetch",
                   "DELETE",
                   "/api/v1/signs/hall/history",
                   "",
                   {{"Sec-Fetch-Site", "cross-site"}},
                   403,
                   "another site"},
        BadRequest{"NullOrigin",
                   "POST",
                   "/api/v1/preview",
                   R"({"text":"A"})",
                   {{"Origin", "null"}},
                   403,
                   "another site"},
        BadRequest{"HugeHeader",
                   "GET",
                   "/api/v1/signs",
                   "",
                   {{"X-Filler", std::string(9000, 'x')}},
                   431,
                   "header is over 8 KiB"}),
    [](const testing::TestParamInfo<BadRequest>& info) { return info.param.name; });

// The page itself, from its own origin, is served; so are scripts that say nothing of origins.
TEST_F(ServeInputTest, SameOriginAndScriptsAreServed) {
    const HttpResponse page =
        Call("POST", "/api/v1/preview", R"({"text":"A"})",
             {{"Origin", "http://" + Serve().Address()}, {"Sec-Fetch-Site", "same-origin"}});
    EXPECT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(Call("POST", "/api/v1/preview", R"({"text":"A"})").status, 200);
    EXPECT_EQ(Call("GET", "/api/v1/signs", "", {{"Host", "localhost:1"}}).status, 200);
    const HttpResponse index = Call("GET", "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_NE(index.Header("content-security-policy").find("default-src 'self'"),
              std::string::npos);
    EXPECT_NE(index.body.find("<!DOCTYPE html>"), std::string::npos);
}

TEST_F(ServeInputTest, TooManyConnectionsAreToldSoAndLetGo) {
    // Three connections that say nothing yet hold every place.
    std::vector<std::unique_ptr<test_support::HttpConnection>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<test_support::HttpConnection>(Serve().Address()));
    }
    test_support::HttpConnection fourth(Serve().Address());
    const std::optional<HttpResponse> answer = fourth.ReadResponse();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 503);
    EXPECT_TRUE(fourth.WaitForClose());
    // The idle ones are let go after the request time; then there is room again.
    for (auto& connection : idle) {
        EXPECT_TRUE(connection->WaitForClose());
    }
}

TEST_F(ServeInputTest, AClientThatNeverFinishesItsHeaderIsLetGo) {
    test_support::HttpConnection slow(Serve().Address());
    ASSERT_TRUE(slow.Send("PUT /api/v1/signs/hall/slots HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: "));
    EXPECT_TRUE(slow.WaitForClose());
    EXPECT_EQ(slow.Pending(), "");
}

TEST_F(ServeInputTest, ABodyThatNeverComesWholeIsLetGo) {
    test_support::HttpConnection slow(Serve().Address());
    ASSERT_TRUE(
        slow.Send("PUT /api/v1/signs/hall/slots HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"slots\":"));
    EXPECT_TRUE(slow.WaitForClose());
}

TEST_F(ServeInputTest, EventStreamsBeyondTheirNumberAreRefused) {
    test_support::HttpConnection first(Serve().Address());
    ASSERT_TRUE(first.Send("GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_NE(first.ReadSome().find("200 OK"), std::string::npos);
    const HttpResponse second = Call("GET", "/api/v1/events");
    EXPECT_EQ(second.status, 503);
}

} // namespace
} // namespace ledsign::serve_test
