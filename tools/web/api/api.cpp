#include "tools/web/api/api.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cwctype>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "protocol/seek_limit.h"
#include "tools/web/api/header_text.h"
#include "tools/web/api/page_files.h"
#include "tools/web/api/pairing.h"
#include "tools/web/api/picture_file.h"
#include "tools/web/api/token_digest.h"

namespace zentrel::web {

namespace urls = boost::urls;
using Json = nlohmann::json;

namespace {

const int kMaxPlaylistLimit = 1000;
const int kDefaultPlaylistLimit = 200;
const std::uint64_t kMaxPictureBytes = 16 * 1024 * 1024;

// The page may load only what it came with.
const char kContentSecurityPolicy[] =
    "default-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

Outcome Fail(Outcome outcome, int status, const std::string& code, const std::string& message)
{
    HttpResponse error = ErrorResponse(status, code, message);
    for (const auto& header : outcome.response.headers) error.Set(header.first, header.second);
    outcome.action = Action::Respond;
    outcome.response = error;
    return outcome;
}

// ---------------------------------------------------------------- who may ask

// Host must name this machine by a literal address, as localhost, or as a
// name the user allowed: a page whose own name was made to point here
// (DNS rebinding) carries its own name.
bool HostAllowed(const std::string& host, const ApiSettings& settings)
{
    auto authority = urls::parse_authority(host);
    if (!authority || authority->has_userinfo()) return false;
    switch (authority->host_type()) {
        case urls::host_type::ipv4:
        case urls::host_type::ipv6:
            return true;
        case urls::host_type::name: {
            std::string name = Lower(std::string(authority->host()));
            return name == "localhost" || Contains(settings.allowedHosts, name);
        }
        default:
            return false;
    }
}

bool SameOrigin(const std::string& origin, const std::string& host)
{
    return Lower(origin) == "http://" + Lower(host);
}

// The token as the client sent it, the Bearer header first, then the
// cookie the phone link set, which carries the token's digest; none when it
// sent neither. Credentials of another scheme count as a token that is
// wrong.
struct Credential {
    bool cookie = false;
    std::string value;
};

std::optional<Credential> GivenCredential(const HttpRequest& request, const ApiSettings& settings)
{
    if (const std::string* authorization = request.Header("authorization")) {
        std::string value = Trim(*authorization);
        if (Lower(value.substr(0, 7)) == "bearer ") return Credential{false, Trim(value.substr(7))};
        return Credential{};
    }
    if (const std::string* cookies = request.Header("cookie")) {
        size_t at = 0;
        while (at <= cookies->size()) {
            size_t end = cookies->find(';', at);
            if (end == std::string::npos) end = cookies->size();
            std::string pair = Trim(cookies->substr(at, end - at));
            size_t equals = pair.find('=');
            if (equals != std::string::npos && !settings.tokenCookieName.empty() &&
                pair.substr(0, equals) == settings.tokenCookieName) {
                return Credential{true, pair.substr(equals + 1)};
            }
            at = end + 1;
        }
    }
    return std::nullopt;
}

bool CredentialValid(const Credential& given, const ApiSettings& settings)
{
    if (given.cookie) {
        return !settings.tokenCookieValue.empty() &&
               TokensEqual(given.value, settings.tokenCookieValue);
    }
    return TokensEqual(given.value, settings.token);
}

// ---------------------------------------------------------------- bodies

bool IsJsonContentType(const std::string* contentType)
{
    if (contentType == nullptr) return false;
    return Lower(Trim(contentType->substr(0, contentType->find(';')))) == "application/json";
}

// One field of a command's body, checked for its name.
struct BodyField {
    std::string name;
    Json value;
};

// The body as an object of exactly one of the named fields, or an error
// message.
bool OneField(const std::string& body, const std::vector<std::string>& names, BodyField& field,
              std::string& error)
{
    Json json = Json::parse(body, nullptr, false);
    std::string expected;
    for (const std::string& name : names) {
        expected += (expected.empty() ? "" : " or ") + ("\"" + name + "\"");
    }
    if (json.is_discarded()) {
        error = "the body is not valid JSON";
        return false;
    }
    if (!json.is_object() || json.size() != 1) {
        error = "the body must be an object with one field, " + expected;
        return false;
    }
    field.name = json.begin().key();
    field.value = json.begin().value();
    if (!Contains(names, field.name)) {
        error = "unknown field \"" + field.name + "\"; expected " + expected;
        return false;
    }
    return true;
}

// A whole number in [low, high], or an error message.
bool IntegerIn(const BodyField& field, long long low, long long high, long long& value,
               std::string& error)
{
    bool integer = field.value.is_number_integer();
    if (integer) {
        value = field.value.is_number_unsigned()
                    ? static_cast<long long>(std::min<unsigned long long>(
                          field.value.get<unsigned long long>(), LLONG_MAX))
                    : field.value.get<long long>();
    }
    if (!integer || value < low || value > high) {
        error = field.name + " must be an integer from " + std::to_string(low) + " to " +
                std::to_string(high);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- handlers

struct Context {
    const HttpRequest& request;
    const ApiSettings& settings;
    const StateSnapshot& snapshot;
    urls::url_view target;
    Outcome outcome;  // carries the headers chosen so far
};

using Handler = std::function<Outcome(Context&)>;

Outcome Respond(Outcome outcome, const std::string& contentType, std::string body)
{
    outcome.response.Set("Content-Type", contentType);
    outcome.response.body = std::move(body);
    return outcome;
}

Outcome GetState(Context& context)
{
    return Respond(context.outcome, "application/json", context.snapshot.json);
}

Outcome GetEvents(Context& context)
{
    Outcome outcome = context.outcome;
    outcome.response.Set("Content-Type", "text/event-stream");
    // HEAD asks what a stream would be, without opening one.
    if (context.request.method != "HEAD") outcome.action = Action::StartEvents;
    return outcome;
}

bool ParseCount(urls::string_view text, int& value)
{
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    value = std::stoi(std::string(text));
    return true;
}

Outcome GetPlaylist(Context& context)
{
    Outcome outcome = context.outcome;
    outcome.offset = 0;
    outcome.limit = kDefaultPlaylistLimit;
    for (auto param : context.target.params()) {
        // An empty query ("?") or an empty part ("?limit=5&") asks nothing.
        if (param.key.empty() && !param.has_value) continue;
        bool isOffset = param.key == "offset";
        bool isLimit = param.key == "limit";
        int value = 0;
        if (!isOffset && !isLimit) {
            return Fail(outcome, 400, "bad-request",
                        "unknown query parameter \"" + param.key + "\"; expected offset, limit");
        }
        if (!param.has_value || !ParseCount(param.value, value) ||
            (isLimit && value > kMaxPlaylistLimit)) {
            return Fail(outcome, 400, "bad-request",
                        isOffset ? "offset must be a whole number from 0"
                                 : "limit must be a whole number from 0 to 1000");
        }
        (isOffset ? outcome.offset : outcome.limit) = value;
    }
    if (!context.snapshot.state.running) {
        return Fail(outcome, 409, "no-player", "no player with the remote plug-in is running");
    }
    outcome.action = Action::ReadPlaylist;
    return outcome;
}

struct PictureType {
    const wchar_t* extension;
    const char* contentType;
};

const PictureType kPictureTypes[] = {
    {L".jpg", "image/jpeg"}, {L".jpeg", "image/jpeg"}, {L".png", "image/png"},
    {L".gif", "image/gif"},  {L".bmp", "image/bmp"},   {L".webp", "image/webp"},
};

const char* PictureContentType(const std::wstring& path)
{
    size_t dot = path.find_last_of(L'.');
    if (dot == std::wstring::npos) return nullptr;
    std::wstring extension = path.substr(dot);
    for (wchar_t& c : extension) c = static_cast<wchar_t>(std::towlower(c));
    for (const PictureType& type : kPictureTypes) {
        if (extension == type.extension) return type.contentType;
    }
    return nullptr;
}

// If-None-Match as RFC 9110 reads it: "*", or a list of tags compared
// weakly (W/"x" matches "x").
bool NoneMatch(const std::string& header, const std::string& tag)
{
    std::string bare = tag.substr(0, 2) == "W/" ? tag.substr(2) : tag;
    size_t at = 0;
    while (at < header.size()) {
        size_t comma = header.find(',', at);
        if (comma == std::string::npos) comma = header.size();
        std::string item = Trim(header.substr(at, comma - at));
        if (item == "*") return true;
        if (item.substr(0, 2) == "W/") item = item.substr(2);
        if (item == bare) return true;
        at = comma + 1;
    }
    return false;
}

// Only the picture the plug-in named for the current entry, whatever the
// request's path or query says: no part of the request reaches the file
// system.
Outcome GetArt(Context& context)
{
    Outcome outcome = context.outcome;
    const std::wstring& path = context.snapshot.state.texts.artPath;
    const char* contentType = PictureContentType(path);
    auto none = [&] { return Fail(outcome, 404, "not-found", "the current entry has no picture"); };
    if (!context.snapshot.state.running || path.empty() || contentType == nullptr) return none();
    const std::string* match = context.request.Header("if-none-match");
    PictureFile file;
    if (!ReadPictureFile(path, kMaxPictureBytes, match == nullptr, file)) return none();
    // Size, time and name: a replaced picture gets a new tag.
    char name[20];
    snprintf(name, sizeof name, "%zx", std::hash<std::wstring>()(path));
    std::string tag = "\"" + file.version + "-" + name + "\"";
    outcome.response.Set("ETag", tag);
    // Revalidated each time rather than kept: the ETag makes that cheap.
    outcome.response.Set("Cache-Control", "no-cache");
    if (match != nullptr && NoneMatch(*match, tag)) {
        outcome.response.status = 304;
        return outcome;
    }
    if (match != nullptr && !ReadPictureFile(path, kMaxPictureBytes, true, file)) return none();
    return Respond(outcome, contentType, std::move(file.bytes));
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

Outcome NoPlayer(const Outcome& outcome)
{
    return Fail(outcome, 409, "no-player", "no player with the remote plug-in is running");
}

Outcome Run(Outcome outcome, CommandKind kind, long long value = 0)
{
    outcome.action = Action::RunCommand;
    outcome.command = Command{kind, value, std::nullopt};
    outcome.response.status = 204;
    return outcome;
}

// The buttons take no body: none, or an empty object.
Handler Button(CommandKind kind)
{
    return [kind](Context& context) {
        const std::string& body = context.request.body;
        if (!body.empty()) {
            if (!IsJsonContentType(context.request.Header("content-type"))) {
                return Fail(context.outcome, 415, "not-json", "a body must be application/json");
            }
            Json json = Json::parse(body, nullptr, false);
            if (json.is_discarded() || !json.is_object() || !json.empty()) {
                return Fail(context.outcome, 400, "bad-request",
                            "this command takes no body, or an empty object");
            }
        }
        if (!context.snapshot.state.running) return NoPlayer(context.outcome);
        return Run(context.outcome, kind);
    };
}

// A PUT's body: JSON, a player to apply it to, then the one field.
using Setter = std::function<Outcome(Context&, const BodyField&)>;

Handler Setting(std::vector<std::string> names, Setter setter)
{
    return [names, setter](Context& context) {
        if (!IsJsonContentType(context.request.Header("content-type"))) {
            return Fail(context.outcome, 415, "not-json", "the body must be application/json");
        }
        if (!context.snapshot.state.running) return NoPlayer(context.outcome);
        BodyField field;
        std::string error;
        if (!OneField(context.request.body, names, field, error)) {
            return Fail(context.outcome, 400, "bad-request", error);
        }
        return setter(context, field);
    };
}

Outcome SetVolume(Context& context, const BodyField& field)
{
    long long top = context.snapshot.state.maxVolume;
    long long value = 0;
    std::string error;
    bool level = field.name == "level";
    if (!IntegerIn(field, level ? 0 : -top, top, value, error)) {
        return Fail(context.outcome, 400, "bad-request", error);
    }
    return Run(context.outcome, level ? CommandKind::SetVolume : CommandKind::ChangeVolume, value);
}

Outcome SetPosition(Context& context, const BodyField& field)
{
    long long value = 0;
    std::string error;
    bool absolute = field.name == "seconds";
    if (!IntegerIn(field, absolute ? 0 : -kMaxSeekSeconds, kMaxSeekSeconds, value, error)) {
        return Fail(context.outcome, 400, "bad-request", error);
    }
    return Run(context.outcome, absolute ? CommandKind::Seek : CommandKind::SeekBy, value);
}

Outcome SetRating(Context& context, const BodyField& field)
{
    long long value = 0;
    std::string error;
    if (!IntegerIn(field, 0, 5, value, error)) {
        return Fail(context.outcome, 400, "bad-request", error);
    }
    return Run(context.outcome, CommandKind::Rate, value);
}

Setter Switch(CommandKind kind)
{
    return [kind](Context& context, const BodyField& field) {
        if (!field.value.is_boolean()) {
            return Fail(context.outcome, 400, "bad-request", "on must be true or false");
        }
        return Run(context.outcome, kind, field.value.get<bool>() ? 1 : 0);
    };
}

// ---------------------------------------------------------------- routes

struct Route {
    const char* path;
    const char* allow;  // the methods, as the Allow header lists them
    Handler handler;
};

const char kGet[] = "GET, HEAD";
const char kPost[] = "POST";
const char kPut[] = "PUT";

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

// /api/v1/playlist/{index}/play, with a plain decimal index.
bool PlayEntryPath(const std::string& path, int& index)
{
    const std::string prefix = "/api/v1/playlist/";
    const std::string suffix = "/play";
    if (path.size() <= prefix.size() + suffix.size() || path.compare(0, prefix.size(), prefix) ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix)) {
        return false;
    }
    return ParseCount(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()),
                      index);
}

Handler PlayEntry(int index)
{
    return [index](Context& context) {
        Outcome checked = Button(CommandKind::PlayEntry)(context);
        if (checked.action != Action::RunCommand) return checked;
        if (index >= context.snapshot.state.count) {
            return Fail(context.outcome, 404, "not-found",
                        "no playlist entry " + std::to_string(index));
        }
        checked.command.value = index;
        return checked;
    };
}

struct PageType {
    const char* extension;
    const char* contentType;
};

const PageType kPageTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
};

const char* PageContentType(const std::string& name)
{
    size_t dot = name.find_last_of('.');
    std::string extension = dot == std::string::npos ? "" : Lower(name.substr(dot));
    for (const PageType& type : kPageTypes) {
        if (extension == type.extension) return type.contentType;
    }
    return "application/octet-stream";
}

const PageFile* FindPageFile(const std::string& path)
{
    std::string name = path == "/" ? "index.html" : path.substr(1);
    for (std::size_t i = 0; i < kPageFileCount; ++i) {
        if (name == kPageFiles[i].name) return &kPageFiles[i];
    }
    return nullptr;
}

// The page's files need no token: they hold no data. The phone link's
// token becomes a cookie, and the address bar loses it.
Outcome ServePage(Context& context, const std::string& path)
{
    Outcome outcome = context.outcome;
    const PageFile* file = FindPageFile(path);
    if (file == nullptr) return Fail(outcome, 404, "not-found", "no such page");
    const std::string& method = context.request.method;
    if (method != "GET" && method != "HEAD") {
        outcome.response.Set("Allow", kGet);
        return Fail(outcome, 405, "method-not-allowed", method + " is not allowed here");
    }
    auto token = context.target.params().find("token");
    if (path == "/" && token != context.target.params().end()) {
        std::string given = (*token).value;
        if (context.settings.tokenRequired) {
            if (!TokensEqual(given, context.settings.token)) {
                // A browser that opened a wrong or old link gets the page,
                // which says so in its own prompt, rather than raw JSON.
                const std::string* accept = context.request.Header("accept");
                if (accept == nullptr || accept->find("text/html") == std::string::npos) {
                    return Fail(outcome, 401, "bad-token",
                                "the link's token is not this program's");
                }
                outcome.response.status = 401;
                outcome.response.Set("Cache-Control", "no-store");
                outcome.response.Set("Content-Security-Policy", kContentSecurityPolicy);
                return Respond(outcome, PageContentType(file->name),
                               std::string(reinterpret_cast<const char*>(file->data), file->size));
            }
            outcome.response.Set("Set-Cookie", context.settings.tokenCookieName + "=" +
                                                   context.settings.tokenCookieValue +
                                                   "; Path=/; Max-Age=31536000; HttpOnly; "
                                                   "SameSite=Strict");
        }
        outcome.response.status = 303;
        outcome.response.Set("Location", "/");
        outcome.response.Set("Cache-Control", "no-store");
        return outcome;
    }
    outcome.response.Set("Content-Security-Policy", kContentSecurityPolicy);
    outcome.response.Set("Cache-Control", "no-cache");
    return Respond(outcome, PageContentType(file->name),
                   std::string(reinterpret_cast<const char*>(file->data), file->size));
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
    bool originListed = origin != nullptr && Contains(settings.allowedOrigins, Lower(*origin));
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
        std::optional<Credential> given = GivenCredential(request, settings);
        if (!given) {
            outcome.response.Set("WWW-Authenticate", "Bearer");
            return Fail(outcome, 401, "token-required",
                        "this address needs the token: Authorization: Bearer TOKEN, or the "
                        "phone link");
        }
        if (!CredentialValid(*given, settings)) {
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

HttpResponse CommandResponse(CommandStatus status, HttpResponse prepared)
{
    if (status == CommandStatus::Done) {
        prepared.status = 204;
        prepared.body.clear();
        return prepared;
    }
    HttpResponse error;
    switch (status) {
        case CommandStatus::NoSuchEntry:
            error = ErrorResponse(404, "not-found", "no such playlist entry");
            break;
        case CommandStatus::DeadlinePassed:
            error = ErrorResponse(503, "deadline-passed",
                                  "the command's X-Zentrel-Not-After time passed before it could "
                                  "be sent to the player: nothing was done");
            break;
        case CommandStatus::PlayerNotAnswering:
            // Nothing was done: the client may send the command again.
            error = ErrorResponse(503, "player-not-answering",
                                  "the player did not take the command: it is not answering");
            error.Set("Retry-After", "1");
            break;
        default:
            error = ErrorResponse(409, "no-player", "no player with the remote plug-in is running");
            break;
    }
    for (const auto& header : prepared.headers) {
        if (Lower(header.first) != "content-type") error.Set(header.first, header.second);
    }
    return error;
}

HttpResponse PlaylistResponse(const PlaylistPage& page, HttpResponse prepared)
{
    if (!page.running) {
        return CommandResponse(CommandStatus::NoPlayer, std::move(prepared));
    }
    Json entries = Json::array();
    for (const PlaylistEntry& entry : page.entries) {
        entries.push_back({{"index", entry.index}, {"title", entry.title}});
    }
    nlohmann::ordered_json json;
    json["count"] = page.count;
    json["current"] = page.current;
    json["entries"] = entries;
    prepared.status = 200;
    prepared.Set("Content-Type", "application/json");
    prepared.body = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return prepared;
}

std::string StateEvent(const StateSnapshot& snapshot)
{
    return "event: state\nid: " + std::to_string(snapshot.revision) + "\ndata: " + snapshot.json +
           "\n\n";
}

}  // namespace zentrel::web
