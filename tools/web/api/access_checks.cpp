#include "tools/web/api/access_checks.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <vector>

#include "tools/web/api/header_text.h"
#include "tools/web/api/token_digest.h"

namespace zentrel::web {

namespace urls = boost::urls;

// A page whose own name was made to point here (DNS rebinding) carries its
// own name.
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
            const auto& allowed = settings.allowedHosts;
            return name == "localhost" ||
                   std::find(allowed.begin(), allowed.end(), name) != allowed.end();
        }
        default:
            return false;
    }
}

bool SameOrigin(const std::string& origin, const std::string& host)
{
    return Lower(origin) == "http://" + Lower(host);
}

namespace {

// The values of every cookie of this name. A page on another port of this
// host may set one of the same name, even for a narrower path that the
// browser sends first: each is a candidate. Joined Cookie headers come
// with ", ", which no cookie value may hold.
std::vector<std::string> CookieValues(const std::string& cookies, const std::string& name)
{
    std::vector<std::string> values;
    size_t at = 0;
    while (at <= cookies.size()) {
        size_t end = cookies.find_first_of(";,", at);
        if (end == std::string::npos) end = cookies.size();
        std::string pair = Trim(cookies.substr(at, end - at));
        size_t equals = pair.find('=');
        if (equals != std::string::npos && Trim(pair.substr(0, equals)) == name) {
            values.push_back(Trim(pair.substr(equals + 1)));
        }
        at = end + 1;
    }
    return values;
}

}  // namespace

// Every credential the client sent counts: the Bearer header's token, and
// each cookie of the token's name, which carries the token's digest. One of
// them valid lets the request in; credentials of another scheme (Basic,
// which a browser may add for a site of its own) only count as wrong.
TokenCheck CheckToken(const HttpRequest& request, const ApiSettings& settings)
{
    bool given = false;
    if (const std::string* authorization = request.Header("authorization")) {
        given = true;
        std::string value = Trim(*authorization);
        if (Lower(value.substr(0, 7)) == "bearer " &&
            TokensEqual(Trim(value.substr(7)), settings.token)) {
            return TokenCheck::Valid;
        }
    }
    const std::string* cookies = request.Header("cookie");
    if (cookies != nullptr && !settings.tokenCookieName.empty()) {
        for (const std::string& value : CookieValues(*cookies, settings.tokenCookieName)) {
            given = true;
            if (!settings.tokenCookieValue.empty() &&
                TokensEqual(value, settings.tokenCookieValue)) {
                return TokenCheck::Valid;
            }
        }
    }
    return given ? TokenCheck::Wrong : TokenCheck::Missing;
}

}  // namespace zentrel::web
