#include "tools/web/api/access_checks.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <optional>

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

}  // namespace

TokenCheck CheckToken(const HttpRequest& request, const ApiSettings& settings)
{
    std::optional<Credential> given = GivenCredential(request, settings);
    if (!given) return TokenCheck::Missing;
    return CredentialValid(*given, settings) ? TokenCheck::Valid : TokenCheck::Wrong;
}

}  // namespace zentrel::web
