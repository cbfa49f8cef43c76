// What the handler is set up with: the token and its cookie, the names and
// origins it accepts, and the pairing and picture parts it hands on to.
#pragma once

#include <string>
#include <vector>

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

}  // namespace zentrel::web
