#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "serve/api.h"

namespace ledsign::serve {

// The parts of a parsed HTTP request that the API looks at.
ApiRequest ToApiRequest(const boost::beast::http::request<boost::beast::http::string_body>& message,
                        bool needsToken);

} // namespace ledsign::serve
