// The request handler: a plain function from a request and the latest state
// to what the server does next. It opens no socket and sends no window
// message, so tests may call it directly; what needs the watcher (commands,
// playlist titles) or a long-lived connection (events) it hands back as an
// action for the server.
#pragma once

#include <string>
#include <vector>

#include "tools/web/api/http_types.h"
#include "tools/web/state/state.h"

namespace zentrel::web {

class ArtReader;
class PairingControl;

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
    ArtReader* art = nullptr;                 // none: no pictures (art_reader.h)
};

Outcome HandleRequest(const HttpRequest& request, const ApiSettings& settings,
                      const StateSnapshot& snapshot);

// The final responses of the two watcher actions; prepared carries the
// headers HandleRequest chose for the request (CORS, caching).
HttpResponse CommandResponse(CommandStatus status, HttpResponse prepared);
HttpResponse PlaylistResponse(const PlaylistPage& page, HttpResponse prepared);

// The text of one event of the stream.
std::string StateEvent(const StateSnapshot& snapshot);

}  // namespace zentrel::web
