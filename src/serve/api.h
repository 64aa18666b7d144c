#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serve/security.h"
#include "serve/sign_board.h"

namespace ledsign::serve {

// The parts of an HTTP request that the API looks at, taken from whatever carried it.
struct ApiRequest {
    std::string method;
    std::string target; // path and query as sent
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> fetchSite; // Sec-Fetch-Site
    std::optional<std::string> authorization;
    std::optional<std::string> ifMatch;
    std::optional<std::string> contentType;
    std::optional<std::string> lastEventId;
    std::string body;
    // The request came in on a listener beyond loopback, where the token is needed.
    bool needsToken = false;
};

struct ApiResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // Answer only once job `waitForJob` has an outcome, or after `waitTime` with the job as it
    // is then (the HTTP side waits; JobAnswer makes the answer).
    std::optional<std::uint64_t> waitForJob;
    std::chrono::milliseconds waitTime{0};
    // GET /api/v1/events: the answer is an event stream starting after `lastEventId`.
    bool eventStream = false;
    std::uint64_t lastEventId = 0;
    // The token was wrong or missing: the HTTP side holds the answer back (TokenPenalty).
    bool tokenFailed = false;
};

// Limits the HTTP side keeps and the API states in its problems.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024;
inline constexpr std::chrono::seconds kLongestWait{120};

// The security headers of every answer: no framing, no sniffing, no referrer, and for the page a
// policy that loads nothing from elsewhere.
std::vector<std::pair<std::string, std::string>> SecurityHeaders();

// An RFC 9457 problem document.
ApiResponse Problem(int status, std::string title, std::string detail);

struct ApiSettings {
    std::string token;                     // needed where ApiRequest::needsToken
    std::vector<std::string> allowedHosts; // names beside addresses and localhost
};

// Answers the API's requests and serves the page, over the board. It does no input or output of
// its own: whatever carries the requests (http_server.cpp, the fuzz target) asks it.
class Api final {
public:
    Api(SignBoard& board, ApiSettings settings) : m_board(board), m_settings(std::move(settings)) {}

    ApiResponse Handle(const ApiRequest& request);
    // The answer to a PUT or PATCH with ?wait=, or to GET /jobs/{id}?wait=, once it is due.
    ApiResponse JobAnswer(std::uint64_t id, int status) const;

private:
    ApiResponse Route(const ApiRequest& request, const std::string& path, const std::string& query);
    ApiResponse PutSlots(const ApiRequest& request, std::size_t sign, const std::string& query);
    ApiResponse PatchSlot(const ApiRequest& request, std::size_t sign, const std::string& query);
    ApiResponse SubmitSlots(const ApiRequest& request, std::size_t sign, const Slots& slots,
                            bool strict, const std::string& query);
    ApiResponse Preview(const ApiRequest& request);

    SignBoard& m_board;
    ApiSettings m_settings;
};

} // namespace ledsign::serve
