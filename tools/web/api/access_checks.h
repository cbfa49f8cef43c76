// Who may ask: the Host header (DNS rebinding), the Origin of a command
// (a page of another site sending with the user's cookie), and the token,
// from the Bearer header or the phone link's cookie.
#pragma once

#include <string>

#include "tools/web/api/api_settings.h"
#include "tools/web/api/http_types.h"

namespace zentrel::web {

// Host names this machine by a literal address, as localhost, or as a name
// the user allowed.
bool HostAllowed(const std::string& host, const ApiSettings& settings);

// origin is the page served from host itself.
bool SameOrigin(const std::string& origin, const std::string& host);

enum class TokenCheck {
    Valid,    // a credential the client sent is this program's
    Missing,  // it sent none
    Wrong,    // it sent some, none of them this program's
};

TokenCheck CheckToken(const HttpRequest& request, const ApiSettings& settings);

}  // namespace zentrel::web
