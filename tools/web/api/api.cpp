// The handler proper: the order in which a request is checked (Host, the
// pairing routes, Origin, the token, the route, its method) and the table
// of routes. What each route does lives with its kind: player_routes,
// art, page_serving, pairing.
#include "tools/web/api/api.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <chrono>
#include <optional>

#include "tools/web/api/access_checks.h"
#include "tools/web/api/art.h"
#include "tools/web/api/handler_context.h"
#include "tools/web/api/header_text.h"
#include "tools/web/api/page_serving.h"
#include "tools/web/api/pairing.h"
#include "tools/web/api/player_routes.h"
#include "tools/web/api/routes.h"

namespace zentrel::web {

namespace urls = boost::urls;

namespace {

// X-Zentrel-Not-After: decimal milliseconds since the Unix epoch, within
// what the system clock can hold.
std::optional<std::chrono::system_clock::time_point> ParseNotAfter(const std::string& text)
{
    if (text.empty() || text.size() > 15 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long long milliseconds = std::stoll(text);
    const auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::duration::max())
                             .count();
    if (milliseconds > longest) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(milliseconds));
}

}  // namespace

Outcome HandleRequest(const HttpRequest& request, const ApiSettings& settings,
                      const StateSnapshot& snapshot)
{
    Outcome outcome;
    outcome.response.Set("X-Content-Type-Options", "nosniff");
    outcome.response.Set("Referrer-Policy", "no-referrer");
    // No page of another site may embed an answer (<img>, <script>): CORS
    // governs the reads the user allowed, and they are not embeddings.
    outcome.response.Set("Cross-Origin-Resource-Policy", "same-origin");

    const std::string* host = request.Header("host");
    if (host == nullptr || !HostAllowed(*host, settings)) {
        return Fail(outcome, 403, "host-not-allowed",
                    "the Host header must be localhost, an IP address or an allowed name");
    }
    auto target = urls::parse_origin_form(request.target);
    if (!target) return Fail(outcome, 400, "bad-request", "the request target is not a path");
    std::string path = std::string(target->encoded_path());
    if (auto pairing = HandlePairingRequest(request, path, settings.pairing, outcome)) {
        return *pairing;
    }

    // Cross-origin reads only for the origins the user listed.
    const std::string* origin = request.Header("origin");
    const auto& listed = settings.allowedOrigins;
    bool originListed = origin != nullptr &&
                        std::find(listed.begin(), listed.end(), Lower(*origin)) != listed.end();
    if (originListed) {
        outcome.response.Set("Access-Control-Allow-Origin", *origin);
        outcome.response.Set("Vary", "Origin");
    }

    Context context{request, settings, snapshot, *target, outcome};
    if (path.compare(0, 5, "/api/") != 0) return ServePage(context, path);

    outcome.response.Set("Cache-Control", "no-store");
    const std::string& method = request.method;
    // A preflight carries no token: the browser asks before it sends one.
    if (method == "OPTIONS" && originListed) {
        outcome.response.status = 204;
        outcome.response.Set("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT");
        outcome.response.Set("Access-Control-Allow-Headers",
                             "Authorization, Content-Type, X-Zentrel-Not-After");
        outcome.response.Set("Access-Control-Max-Age", "600");
        return outcome;
    }
    if (settings.tokenRequired) {
        switch (CheckToken(request, settings)) {
            case TokenCheck::Valid:
                break;
            case TokenCheck::Missing:
                outcome.response.Set("WWW-Authenticate", "Bearer");
                return Fail(outcome, 401, "token-required",
                            "this address needs the token: Authorization: Bearer TOKEN, or the "
                            "phone link");
            case TokenCheck::Wrong:
                outcome.response.Set("WWW-Authenticate", "Bearer error=\"invalid_token\"");
                return Fail(outcome, 401, "bad-token", "the token is not this program's");
        }
    }

    const Route* route = nullptr;
    Route entryRoute{"", kPost, nullptr};
    for (const Route& candidate : ApiRoutes()) {
        if (path == candidate.path) route = &candidate;
    }
    int index = 0;
    if (route == nullptr && PlayEntryPath(path, index)) {
        entryRoute.handler = PlayEntry(index);
        route = &entryRoute;
    }
    if (route == nullptr) return Fail(outcome, 404, "not-found", "no such path: " + path);

    std::string allow = route->allow;
    bool allowed = allow == kGet ? method == "GET" || method == "HEAD" : method == allow;
    if (!allowed) {
        outcome.response.Set("Allow", allow);
        return Fail(outcome, 405, "method-not-allowed", method + " is not allowed here");
    }
    // A command from a page of another site, which the user's browser sends
    // with the user's cookie, is refused.
    if (allow != kGet && origin != nullptr && !originListed && !SameOrigin(*origin, *host)) {
        return Fail(outcome, 403, "origin-not-allowed",
                    "commands from " + *origin + " are not allowed");
    }
    context.outcome = outcome;
    Outcome handled = route->handler(context);
    if (handled.action == Action::RunCommand) {
        if (const std::string* notAfter = request.Header("x-zentrel-not-after")) {
            handled.command.notAfter = ParseNotAfter(*notAfter);
            if (!handled.command.notAfter) {
                return Fail(outcome, 400, "bad-request",
                            "X-Zentrel-Not-After is a time in milliseconds since 1970 (UTC)");
            }
        }
    }
    return handled;
}

}  // namespace zentrel::web
