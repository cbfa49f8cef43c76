/*
 * Looks up and edits header lists in their order, and builds the JSON error answers. Set matches
 * names without case, while the request lookup compares exactly and relies on lower case on both
 * sides.
 */
#include "tools/web/api/http_types.h"

#include <nlohmann/json.hpp>

#include "tools/web/api/header_text.h"

namespace zentrel::web {

using Json = nlohmann::json;

const std::string* HttpRequest::Header(const std::string& lowerCaseName) const
{
    for (const auto& header : headers) {
        if (header.first == lowerCaseName) return &header.second;
    }
    return nullptr;
}

void HttpResponse::Set(const std::string& name, const std::string& value)
{
    for (auto& header : headers) {
        // Only the first match changes; Add never looks, so repeated names such as Set-Cookie all
        // stay.
        if (Lower(header.first) == Lower(name)) {
            header.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

void HttpResponse::Add(const std::string& name, const std::string& value)
{
    headers.emplace_back(name, value);
}

HttpResponse ErrorResponse(int status, const std::string& code, const std::string& message)
{
    HttpResponse response;
    response.status = status;
    response.Set("Content-Type", "application/json");
    response.Set("Cache-Control", "no-store");
    response.Set("Cross-Origin-Resource-Policy", "same-origin");
    Json json = {{"error", {{"code", code}, {"message", message}}}};
    // The message may quote the request's method or path: with replace, invalid UTF-8 becomes
    // U+FFFD, where the default handler would throw.
    response.body = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    return response;
}

}  // namespace zentrel::web
