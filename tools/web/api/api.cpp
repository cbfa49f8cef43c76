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

namespace zentrel::web {

namespace urls = boost::urls;

const char kGet[] = "GET, HEAD";
const char kPost[] = "POST";
const char kPut[] = "PUT";

Outcome Fail(Outcome outcome, int status, const std::string& code, const std::string& message)
{
    HttpResponse error = ErrorResponse(status, code, message);
    for (const auto& header : outcome.response.headers) error.Set(header.first, header.second);
    outcome.action = Action::Respond;
    outcome.response = error;
    return outcome;
}

Outcome Respond(Outcome outcome, const std::string& contentType, std::string body)
{
    outcome.response.Set("Content-Type", contentType);
    outcome.response.body = std::move(body);
    return outcome;
}

namespace {

struct Route {
    const char* path;
    const char* allow;  // the methods, as the Allow header lists them
    Handler handler;
};

const std::vector<Route>& ApiRoutes()
{
    static const std::vector<Route> routes = {
        {"/api/v1/state", kGet, GetState},
        {"/api/v1/playlist", kGet, GetPlaylist},
        {"/api/v1/art", kGet, GetArt},
        {"/api/v1/events", kGet, GetEvents},
        {"/api/v1/play", kPost, Button(CommandKind::Play)},
        {"/api/v1/pause", kPost, Button(CommandKind::Pause)},
        {"/api/v1/play-pause", kPost, Button(CommandKind::PlayPause)},
        {"/api/v1/stop", kPost, Button(CommandKind::Stop)},
        {"/api/v1/next", kPost, Button(CommandKind::Next)},
        {"/api/v1/previous", kPost, Button(CommandKind::Previous)},
        {"/api/v1/quit", kPost, Button(CommandKind::QuitPlayer)},
        {"/api/v1/volume", kPut, Setting({"level", "delta"}, SetVolume)},
        {"/api/v1/position", kPut, Setting({"seconds", "delta"}, SetPosition)},
        {"/api/v1/rating", kPut, Setting({"rating"}, SetRating)},
        {"/api/v1/shuffle", kPut, Setting({"on"}, Switch(CommandKind::SetShuffle))},
        {"/api/v1/repeat", kPut, Setting({"on"}, Switch(CommandKind::SetRepeat))},
    };
    return routes;
}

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

const std::vector<std::string>& ApiRoutePaths()
{
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> all;
        for (const Route& route : ApiRoutes()) all.push_back(route.path);
        return all;
    }();
    return paths;
}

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
