// Between Beast's messages and the handler's: what the server reads a
// request head for before its body, the request as HandleRequest takes it,
// and the answer as Beast writes it. Only http/*.cpp and the fuzz target
// include this (Beast compiles slowly).
#pragma once

#include <boost/beast/http.hpp>

#include <optional>
#include <string>

#include "tools/web/api/api.h"

namespace zentrel::web {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;
using BeastResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The answer a request head gets before its body is read, when the body
// cannot be read as framed: a Transfer-Encoding other than chunked alone,
// or any in HTTP/1.0 (RFC 9112 6.1: faulty framing, so the connection must
// end), or an expectation other than 100-continue. None when the body may
// be read.
std::optional<HttpResponse> HeadRefusal(const BeastRequest& head);

// The head asks for "100 Continue" before it sends its body.
bool WantsContinue(const BeastRequest& head);

// Header names in lower case, repeated ones joined with ", ".
HttpRequest FromBeast(const BeastRequest& message, bool fromLoopback);

// head: a HEAD request's answer, the length a GET would have and no body.
// An HTTP/1.0 client that keeps the connection is told so: for it, that is
// not the default.
BeastResponse ToBeast(const HttpResponse& response, bool head, bool keepAlive,
                      unsigned requestVersion);

}  // namespace zentrel::web
