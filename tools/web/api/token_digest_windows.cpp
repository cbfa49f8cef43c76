/*
 * Computes the keyed digest with Windows CNG: open the algorithm, create a hash with the key, feed
 * the message, finish, then release both handles.
 */
#include <windows.h>
#include <bcrypt.h>

#include "tools/web/api/token_digest.h"

namespace zentrel::web {

std::string HmacSha256(const std::string& key, const std::string& message)
{
    BCRYPT_ALG_HANDLE algorithm = NULL;
    // The HMAC flag makes the provider accept a key; without it the hashes would be unkeyed.
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, NULL,
                                    BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0) {
        return "";
    }
    std::string digest(32, '\0');
    BCRYPT_HASH_HANDLE hash = NULL;
    // Each step runs only if the one before succeeded; cleanup below runs either way.
    bool ok = BCryptCreateHash(algorithm, &hash, NULL, 0,
                               reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                               static_cast<ULONG>(key.size()), 0) == 0 &&
              BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                             static_cast<ULONG>(message.size()), 0) == 0 &&
              BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(&digest[0]), 32, 0) == 0;
    if (hash != NULL) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return ok ? digest : std::string();
}

}  // namespace zentrel::web
