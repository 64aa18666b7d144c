// The service's request handling: whatever bytes arrive on a connection, parsed as the service
// parses them (the same limits) and answered by its API over a board with one sign. Nothing may
// crash, every answer is a status with a body the client can read, and a change is only ever
// accepted as a job.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "serve/api.h"
#include "serve/http_request.h"
#include "serve/sign_board.h"

namespace {

namespace http = boost::beast::http;
using namespace ledsign::serve;

SignBoard& Board() {
    // Made once and kept (reachable) for the whole run.
    static SignBoard* const board = [] {
        auto* made = new SignBoard({SignConfig{
            "hall", {.number = 1, .device = {}, .url = {}, .spelling = "com1"}, false}});
        made->OpenHistories({});
        return made;
    }();
    return *board;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte says whether the request came in beyond loopback.
    const bool needsToken = (data[0] & 1) != 0;
    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(kMaxBodyBytes);
    parser.eager(true);
    boost::system::error_code error;
    parser.put(boost::asio::buffer(data + 1, size - 1), error);
    if (error == http::error::need_more) {
        parser.put_eof(error);
    }
    if (error || !parser.is_done()) {
        return 0;
    }
    static Api api(Board(), {"0123456789abcdef", {"signs.example"}});
    const ApiRequest request = ToApiRequest(parser.get(), needsToken);
    const ApiResponse response = api.Handle(request);
    FUZZ_CHECK(response.status >= 200 && response.status < 600);
    if (response.status >= 400) {
        // A problem document a client can read.
        const nlohmann::json problem = nlohmann::json::parse(response.body, nullptr, false);
        FUZZ_CHECK(!problem.is_discarded() && problem["status"] == response.status);
    }
    if (response.status == 202) {
        FUZZ_CHECK(request.method == "PUT" || request.method == "PATCH");
        FUZZ_CHECK(!needsToken || request.authorization.has_value());
    }
    return 0;
}
