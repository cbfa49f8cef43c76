/*
 * Translates between Beast's messages and the handler's own types, and judges a request from its
 * head alone. HeadRefusal comes first; only if it returns nothing is WantsContinue asked and the
 * body read, after which FromBeast copies the whole request. ToBeast turns the answer back, using
 * the version and keep-alive choice taken from that request. No state is kept between calls.
 */
#include "tools/web/http/http_message.h"

#include "tools/web/api/header_text.h"

namespace zentrel::web {

namespace http = boost::beast::http;

namespace {

// Every value of the field, as one list (a field sent twice is one list).
std::string Joined(const BeastRequest& head, http::field field)
{
    std::string list;
    for (auto range = head.equal_range(field); range.first != range.second; ++range.first) {
        list += (list.empty() ? "" : ", ") + std::string(range.first->value());
    }
    return list;
}

}  // namespace

std::optional<HttpResponse> HeadRefusal(const BeastRequest& head)
{
    if (head.version() < 11 && head.count(http::field::transfer_encoding) > 0) {
        return ErrorResponse(400, "bad-request",
                             "an HTTP/1.0 request cannot carry a Transfer-Encoding");
    }
    // Compares the whole joined list, so "Chunked" passes, while "gzip, chunked" or chunked sent
    // twice ("chunked, chunked") is refused.
    if (head.count(http::field::transfer_encoding) > 0 &&
        Lower(Trim(Joined(head, http::field::transfer_encoding))) != "chunked") {
        return ErrorResponse(400, "bad-request",
                             "a Transfer-Encoding other than chunked is not accepted");
    }
    if (head.count(http::field::expect) > 0 &&
        Lower(Trim(Joined(head, http::field::expect))) != "100-continue") {
        return ErrorResponse(417, "expectation-failed", "the only expectation met is 100-continue");
    }
    return std::nullopt;
}

bool WantsContinue(const BeastRequest& head)
{
    // An Expect from an HTTP/1.0 client is ignored: its body is read without the interim answer.
    return head.version() >= 11 && head.count(http::field::expect) > 0;
}

HttpRequest FromBeast(const BeastRequest& message, bool fromLoopback)
{
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
        std::string name = Lower(std::string(field.name_string()));
        std::string value(field.value());
        bool joined = false;
        for (auto& header : request.headers) {
            if (header.first == name) {
                header.second += ", " + value;
                joined = true;
            }
        }
        if (!joined) request.headers.emplace_back(name, value);
    }
    request.body = message.body();
    request.fromLoopback = fromLoopback;
    return request;
}

BeastResponse ToBeast(const HttpResponse& response, bool head, bool keepAlive,
                      unsigned requestVersion)
{
    BeastResponse message;
    message.version(11);
    message.result(static_cast<unsigned>(response.status));
    // insert, not set, keeps headers that share a name as separate fields.
    for (const auto& header : response.headers) message.insert(header.first, header.second);
    message.keep_alive(keepAlive);
    // The message is version 1.1, where keep_alive(true) writes no Connection field, so it is set
    // by hand here.
    if (keepAlive && requestVersion < 11) message.set(http::field::connection, "keep-alive");
    bool bodiless = response.status == 204 || response.status == 304;
    if (!bodiless) {
        message.body() = response.body;
        // Must run before the clear below: it takes Content-Length from the body's size, so a
        // 500-byte body still gives 500 for HEAD.
        message.prepare_payload();
        if (head) message.body().clear();
    }
    return message;
}

}  // namespace zentrel::web
