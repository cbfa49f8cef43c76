// The request handler: a plain function from a request and the latest state
// to what the server does next. It opens no socket and sends no window
// message, so tests may call it directly; what needs the watcher (commands,
// playlist titles) or a long-lived connection (events) it hands back as an
// action for the server.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/web/state.h"

namespace zentrel::web {

class PairingControl;

struct HttpRequest {
    std::string method;  // as sent, e.g. "GET"
    std::string target;  // path and query, e.g. "/api/v1/playlist?limit=10"
    // Names in lower case; a header sent twice has its values joined with
    // ", ", as HTTP combines them.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The client's address is a loopback one: the request comes from this
    // machine.
    bool fromLoopback = false;

    // The header's value, or nullptr when it was not sent.
    const std::string* Header(const std::string& lowerCaseName) const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    void Set(const std::string& name, const std::string& value);
};

struct ApiSettings {
    bool tokenRequired = false;
    std::string token;
    // The phone link's cookie (token_digest.h); the server fills them once
    // it knows its port.
    std::string tokenCookieName;
    std::string tokenCookieValue;
    std::vector<std::string> allowedHosts;    // lower case
    std::vector<std::string> allowedOrigins;  // as given
    PairingControl* pairing = nullptr;        // none: no pairing page (pairing.h)
};

enum class Action {
    Respond,       // send response
    StartEvents,   // send response's headers, then the event stream
    RunCommand,    // have the watcher run command, then CommandResponse
    ReadPlaylist,  // have the watcher read the titles, then PlaylistResponse
};

struct Outcome {
    Action action = Action::Respond;
    HttpResponse response;
    Command command;
    int offset = 0;
    int limit = 0;
};

Outcome HandleRequest(const HttpRequest& request, const ApiSettings& settings,
                      const StateSnapshot& snapshot);

// The final responses of the two watcher actions; prepared carries the
// headers HandleRequest chose for the request (CORS, caching).
HttpResponse CommandResponse(CommandStatus status, HttpResponse prepared);
HttpResponse PlaylistResponse(const PlaylistPage& page, HttpResponse prepared);

// An error answer in the documented form, for the server's own refusals
// (oversized or malformed requests, the connection limits).
HttpResponse ErrorResponse(int status, const std::string& code, const std::string& message);

// The text of one event of the stream.
std::string StateEvent(const StateSnapshot& snapshot);

}  // namespace zentrel::web
