/*
 * Computes the keyed digest with OpenSSL's one-shot HMAC call, which leaves no context to free.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "tools/web/api/token_digest.h"

namespace zentrel::web {

std::string HmacSha256(const std::string& key, const std::string& message)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An error or an unexpected length gives an empty text, never a partial digest.
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
             &length) == nullptr ||
        length != 32) {
        return "";
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace zentrel::web
