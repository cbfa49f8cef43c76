// The API's own view of HTTP: a request as the handler reads it, the
// answer it gives, and what the server is to do with it. Plain structs, so
// that the handler and the pairing page know nothing of sockets or Beast.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/web/state/state.h"

namespace zentrel::web {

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
    // What the body's memory is counted against (the pictures in flight):
    // the server keeps it until the answer has been written.
    std::shared_ptr<const void> hold;

    // Replaces a header of that name, or adds it.
    void Set(const std::string& name, const std::string& value);
    // Adds one more header of that name (Set-Cookie, which is never joined).
    void Add(const std::string& name, const std::string& value);
};

enum class Action {
    Respond,       // send response
    StartEvents,   // send response's headers, then the event stream
    RunCommand,    // have the watcher run command, then CommandResponse
    ReadPlaylist,  // have the watcher read the titles, then PlaylistResponse
    ReadArt,       // have the picture reader (art_reader.h) answer art
};

// The picture a request for /api/v1/art is to get: only the one the plug-in
// named, never a path from the request.
struct ArtQuery {
    std::wstring path;
    std::string contentType;
    std::optional<std::string> ifNoneMatch;
};

struct Outcome {
    Action action = Action::Respond;
    HttpResponse response;
    Command command;
    int offset = 0;
    int limit = 0;
    ArtQuery art;
};

// An error answer in the documented form, for the server's own refusals
// (oversized or malformed requests, the connection limits).
HttpResponse ErrorResponse(int status, const std::string& code, const std::string& message);

}  // namespace zentrel::web
