/*
 * Finishes the outcome a handler has built, as an error document or with a body, keeping the
 * headers chosen so far.
 */
#include "tools/web/api/handler_context.h"

namespace zentrel::web {

const char kGet[] = "GET, HEAD";
const char kPost[] = "POST";
const char kPut[] = "PUT";

Outcome Fail(Outcome outcome, int status, const std::string& code, const std::string& message)
{
    HttpResponse error = ErrorResponse(status, code, message);
    // Copied second, so a header already chosen wins over the error's default, e.g. its
    // Cache-Control.
    for (const auto& header : outcome.response.headers) error.Set(header.first, header.second);
    outcome.action = Action::Respond;
    outcome.response = error;
    return outcome;
}

Outcome Respond(Outcome outcome, const std::string& contentType, std::string body)
{
    // The status stays as set before: ServePage's 401 page keeps its 401.
    outcome.response.Set("Content-Type", contentType);
    outcome.response.body = std::move(body);
    return outcome;
}

}  // namespace zentrel::web
