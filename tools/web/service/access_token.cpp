/*
 * Loads the access token from a file, or makes and stores a random one when the file does not
 * exist. LoadOrCreateToken tries to open the file first, and ReadToken checks its content; a file
 * that is there but unusable is an error and is not replaced. For a new one, OwnerOnlySecurity
 * supplies the access rights and NewToken the text, and success is reported after the write is
 * flushed.
 */
#include "tools/web/service/access_token.h"

#include <windows.h>
#include <bcrypt.h>

#include <memory>
#include <vector>

#include "tools/endpoint/endpoint.h"

namespace zentrel::web {

namespace {

// Each byte becomes two hex digits, so a new token has 32 characters, within the 16 to 256 that
// ReadToken accepts.
const size_t kTokenBytes = 16;  // 128 bits
const size_t kMinTokenLength = 16;
const size_t kMaxTokenLength = 256;

// Characters that pass through a URL's query and a cookie unchanged.
bool IsTokenCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string LastErrorText(DWORD error)
{
    return "Windows error " + std::to_string(error);
}

struct HandleCloser {
    // unique_ptr skips this for null but not for INVALID_HANDLE_VALUE, so a CreateFileW result
    // must be checked before it is wrapped.
    void operator()(HANDLE handle) const
    {
        CloseHandle(handle);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The current user's SID, copied out of the process token.
bool CurrentUserSid(std::vector<BYTE>& sid)
{
    HANDLE rawToken = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return false;
    UniqueHandle token(rawToken);
    DWORD size = 0;
    // Meant to fail: without a buffer it reports in size how many bytes the second call needs.
    GetTokenInformation(rawToken, TokenUser, NULL, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(rawToken, TokenUser, buffer.data(), size, &size)) {
        return false;
    }
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    sid.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
    return true;
}

// A protected DACL with one entry, full access for the current user: no
// inherited entry lets anyone else in.
struct OwnerOnlySecurity {
    // After Make, attributes points to descriptor and descriptor into acl, so the object must be
    // neither copied nor moved while it is in use.
    std::vector<BYTE> sid;
    std::vector<BYTE> acl;
    SECURITY_DESCRIPTOR descriptor = {};
    SECURITY_ATTRIBUTES attributes = {};

    bool Make()
    {
        if (!CurrentUserSid(sid)) return false;
        // The ACE's last DWORD is already the start of the SID, so it is taken off once. For a SID
        // of 28 bytes: 8 + 12 - 4 + 28 = 44.
        DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) +
                        static_cast<DWORD>(sid.size());
        acl.resize(aclSize);
        PACL list = reinterpret_cast<PACL>(acl.data());
        if (!InitializeAcl(list, aclSize, ACL_REVISION) ||
            !AddAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, sid.data()) ||
            !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            return false;
        }
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = &descriptor;
        attributes.bInheritHandle = FALSE;
        return true;
    }
};

std::string NewToken(std::string& error)
{
    unsigned char bytes[kTokenBytes];
    NTSTATUS status = BCryptGenRandom(NULL, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) {
        error = "the system's random generator failed";
        return "";
    }
    static const char kHexDigits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += kHexDigits[byte >> 4];
        token += kHexDigits[byte & 0x0F];
    }
    SecureZeroMemory(bytes, sizeof bytes);
    return token;
}

TokenResult ReadToken(HANDLE file, const std::wstring& path)
{
    TokenResult result;
    std::string text;
    char buffer[512];
    DWORD read = 0;
    // The longest token and its line end take 258 bytes. Reading stops beyond that, so at most 258
    // + 512 = 770 bytes are held, however big the file.
    while (text.size() <= kMaxTokenLength + 2 &&
           ReadFile(file, buffer, sizeof buffer, &read, NULL) && read > 0) {
        text.append(buffer, read);
    }
    // Later lines are ignored. With no line end the whole text is the line, and an empty file
    // fails the length check.
    std::string line = text.substr(0, text.find_first_of("\r\n"));
    SecureZeroMemory(&text[0], text.size());
    bool valid = line.size() >= kMinTokenLength && line.size() <= kMaxTokenLength;
    for (char c : line) valid = valid && IsTokenCharacter(c);
    if (!valid) {
        result.error = "the token file " + ToUtf8(path) + " does not start with a token (" +
                       std::to_string(kMinTokenLength) + " to " + std::to_string(kMaxTokenLength) +
                       " characters of A-Z a-z 0-9 - . _ ~)";
        return result;
    }
    result.ok = true;
    result.token = line;
    return result;
}

}  // namespace

std::wstring DefaultTokenFile()
{
    wchar_t folder[MAX_PATH] = L"";
    DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH);
    // 0 means the variable is not set, MAX_PATH or more that it did not fit; both fall back to the
    // current directory.
    std::wstring base = length > 0 && length < MAX_PATH ? folder : L".";
    return base + L"\\Zentrel Remote\\web-token.txt";
}

TokenResult LoadOrCreateToken(const std::wstring& path)
{
    TokenResult result;
    HANDLE existing = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
    if (existing != INVALID_HANDLE_VALUE) {
        UniqueHandle file(existing);
        return ReadToken(existing, path);
    }
    DWORD openError = GetLastError();
    // Other failures, such as access denied, can mean that a token exists, so they are reported.
    if (openError != ERROR_FILE_NOT_FOUND && openError != ERROR_PATH_NOT_FOUND) {
        result.error =
            "cannot read the token file " + ToUtf8(path) + ": " + LastErrorText(openError);
        return result;
    }

    OwnerOnlySecurity security;
    if (!security.Make()) {
        result.error = "cannot make a file readable by the current user only: " +
                       LastErrorText(GetLastError());
        return result;
    }
    size_t slash = path.find_last_of(L"\\/");
    if (openError == ERROR_PATH_NOT_FOUND && slash != std::wstring::npos) {
        // Makes the last folder of the path, not its parents. A failure here is not checked, as
        // CreateFileW then fails and reports it.
        CreateDirectoryW(path.substr(0, slash).c_str(), &security.attributes);
    }
    std::string token = NewToken(result.error);
    if (token.empty()) return result;
    // CREATE_NEW: a file that another process made meanwhile is never
    // overwritten.
    HANDLE created = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &security.attributes, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
    if (created == INVALID_HANDLE_VALUE) {
        result.error =
            "cannot make the token file " + ToUtf8(path) + ": " + LastErrorText(GetLastError());
        return result;
    }
    std::string line = token + "\r\n";
    DWORD written = 0;
    // The file is open with share mode 0, so another process cannot read half a token meanwhile.
    bool ok = WriteFile(created, line.data(), static_cast<DWORD>(line.size()), &written, NULL) &&
              written == line.size() && FlushFileBuffers(created);
    // Closed before the delete, which would fail while this unshared handle is open. The delete
    // keeps a partial line from being read as the token next time.
    CloseHandle(created);
    if (!ok) {
        DeleteFileW(path.c_str());
        result.error = "cannot write the token file " + ToUtf8(path);
        return result;
    }
    result.ok = true;
    result.created = true;
    result.token = token;
    return result;
}

}  // namespace zentrel::web
