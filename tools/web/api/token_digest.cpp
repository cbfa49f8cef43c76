/*
 * Names the port's cookie, derives its value from the token and compares secrets.
 */
#include "tools/web/api/token_digest.h"

namespace zentrel::web {

std::string TokenCookieName(unsigned short port)
{
    return "zentrel_token_" + std::to_string(port);
}

// A failed digest is empty and so gives an empty text, which callers must not take for a valid
// value.
std::string TokenCookieValue(const std::string& token, unsigned short port)
{
    std::string digest = HmacSha256(token, "zentrel-web cookie for port " + std::to_string(port));
    static const char kHexDigits[] = "0123456789abcdef";
    std::string hex;
    for (char c : digest) {
        // Without the cast, a signed char of 0x80 or more would give a negative index. 0xAF
        // becomes "af".
        unsigned char byte = static_cast<unsigned char>(c);
        hex += kHexDigits[byte >> 4];
        hex += kHexDigits[byte & 0x0F];
    }
    return hex;
}

bool TokensEqual(const std::string& given, const std::string& expected)
{
    if (given.size() != expected.size()) return false;
    // volatile keeps the compiler from leaving the loop at the first difference.
    volatile unsigned char difference = 0;
    for (size_t i = 0; i < given.size(); ++i) {
        difference = difference | static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

}  // namespace zentrel::web
