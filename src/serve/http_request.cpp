#include "serve/http_request.h"

namespace ledsign::serve {

namespace http = boost::beast::http;

namespace {

template <typename Name>
std::optional<std::string> Field(const http::request<http::string_body>& message, const Name name) {
    const auto found = message.find(name);
    if (found == message.end()) {
        return std::nullopt;
    }
    return std::string(found->value());
}

} // namespace

ApiRequest ToApiRequest(const http::request<http::string_body>& message, const bool needsToken) {
    ApiRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.host = Field(message, http::field::host);
    request.origin = Field(message, http::field::origin);
    request.fetchSite = Field(message, "Sec-Fetch-Site");
    request.authorization = Field(message, http::field::authorization);
    request.ifMatch = Field(message, http::field::if_match);
    request.contentType = Field(message, http::field::content_type);
    request.lastEventId = Field(message, "Last-Event-ID");
    request.body = message.body();
    request.needsToken = needsToken;
    return request;
}

} // namespace ledsign::serve
