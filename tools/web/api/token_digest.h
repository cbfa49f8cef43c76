// The token cookie that the phone link sets. Browsers send a host's cookies
// to every port of it: a name of its own for each port keeps another
// program on the same host from overwriting it, and a value from which the
// token cannot be had back (a keyed SHA-256 digest, valid for one port)
// means that whoever receives it gets no phone link, no Bearer token and
// no cookie for another port. The digest is the platform's own crypto (bcrypt
// on Windows, libcrypto elsewhere), each in a file of its own.
#pragma once

#include <string>

namespace zentrel::web {

// zentrel_token_PORT.
std::string TokenCookieName(unsigned short port);

// HMAC-SHA-256 of the port's cookie label, keyed by the token, as 64
// lower-case hexadecimal digits; empty when the platform's crypto failed.
std::string TokenCookieValue(const std::string& token, unsigned short port);

// HMAC-SHA-256 of message under key: 32 bytes, or none when it failed.
std::string HmacSha256(const std::string& key, const std::string& message);

// True when the texts are equal; the time taken depends on the lengths
// only, never on where the texts differ.
bool TokensEqual(const std::string& given, const std::string& expected);

}  // namespace zentrel::web
