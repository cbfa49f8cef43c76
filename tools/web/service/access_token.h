// The token that a listener beyond loopback requires: kept in a file that
// only the current user may read, made from the system's random generator
// when the file does not exist yet.
#pragma once

#include <string>

namespace zentrel::web {

struct TokenResult {
    bool ok = false;
    bool created = false;  // the file was made now
    std::string token;
    std::string error;  // when !ok: one line saying what is wrong
};

// Reads the token from the first line of the file, or makes the file with
// a new token (and the folder above it, one level) when it does not exist.
TokenResult LoadOrCreateToken(const std::wstring& path);

// The default token file: %LOCALAPPDATA%\Zentrel Remote\web-token.txt.
std::wstring DefaultTokenFile();

}  // namespace zentrel::web
