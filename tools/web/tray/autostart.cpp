/*
 * Adds, removes and looks up the log-on entry of this copy of the program in the current user's
 * registry. The entry's name is built from the program's own folder: the path is made canonical,
 * lower-cased and hashed to eight hex digits. Looking up and changing the entry both go through
 * RunValueName, so they agree on the name. Any change to how the folder is normalised or hashed
 * gives existing entries a name that is no longer found.
 */
#include "tools/web/tray/autostart.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <vector>

namespace zentrel::web::tray {

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A path too long for the buffer is cut and the buffer's full size is returned, so a result below
// the size is the sign of a complete path. The buffer doubles until then: 260, 520, 1040.
std::wstring ThisProgram()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(NULL, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) return std::wstring(path.data(), length);
        path.resize(path.size() * 2);
    }
}

// Calls a Windows routine that fills a buffer and returns the length it
// wrote, or the size it needs; "" when it fails.
template <typename Fill>
std::wstring Filled(Fill fill)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::wstring();
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        // When the buffer is too small, length is the size needed with the terminator. A path of
        // 300 characters returns 301, the buffer grows to 302, and the next call returns 300,
        // which passes the test above.
        buffer.resize(length + 1);
    }
}

// The installer's canonical folder: "." and ".." resolved, short names
// made long, no ending backslash.
std::wstring CanonicalFolder(const std::wstring& folder)
{
    std::wstring full = Filled([&](wchar_t* buffer, DWORD size) {
        return GetFullPathNameW(folder.c_str(), size, buffer, NULL);
    });
    if (full.empty()) full = folder;
    // The long form can be had only for a path that exists; for another the full path stands, so a
    // key can still be made.
    std::wstring longForm = Filled(
        [&](wchar_t* buffer, DWORD size) { return GetLongPathNameW(full.c_str(), buffer, size); });
    if (!longForm.empty()) full = longForm;
    while (!full.empty() && full.back() == L'\\') full.pop_back();
    return full;
}

std::wstring ProgramRunData()
{
    // Quoted: the path has spaces (Program Files), and an unquoted one
    // would let a program at C:\Program run instead.
    return L"\"" + ThisProgram() + L"\"";
}

std::wstring RunValueName()
{
    return RunValueNameFor(ThisProgramFolder());
}

}  // namespace

const wchar_t kSharedRunValueName[] = L"Zentrel Remote Web";

std::wstring FolderKey(const std::wstring& folder)
{
    std::wstring folded = CanonicalFolder(folder);
    // Lower-cased in place before hashing, since Windows paths ignore case but the hash works on
    // raw bytes.
    CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
    DWORD hash = 0;
    HashData(reinterpret_cast<BYTE*>(folded.data()),
             static_cast<DWORD>(folded.size() * sizeof(wchar_t)), reinterpret_cast<BYTE*>(&hash),
             sizeof(hash));
    wchar_t digits[9];
    // Zero-padded so that the key is eight digits for every hash: 0x1A2B gives "00001A2B". The
    // ninth element holds the terminator.
    std::swprintf(digits, 9, L"%08X", static_cast<unsigned>(hash));
    return digits;
}

std::wstring ThisProgramFolder()
{
    std::wstring program = ThisProgram();
    return program.substr(0, program.find_last_of(L'\\'));
}

std::wstring RunValueNameFor(const std::wstring& folder)
{
    return std::wstring(kSharedRunValueName) + L" (" + FolderKey(folder) + L")";
}

bool StartsWithWindows()
{
    // With no buffer given, this tests that the value exists and is a string; its data is not
    // compared with this program's path.
    return RegGetValueW(HKEY_CURRENT_USER, kRunKey, RunValueName().c_str(), RRF_RT_REG_SZ, NULL,
                        NULL, NULL) == ERROR_SUCCESS;
}

bool SetStartWithWindows(bool on, std::string& error)
{
    HKEY key = NULL;
    LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, NULL, 0,
                                  KEY_SET_VALUE | KEY_QUERY_VALUE, NULL, &key, NULL);
    if (status == ERROR_SUCCESS) {
        const std::wstring name = RunValueName();
        const std::wstring data = ProgramRunData();
        if (on) {
            // The registry counts bytes, and the terminator belongs to the stored string, hence
            // the + 1 before multiplying.
            status = RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(data.c_str()),
                                    static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        } else {
            status = RegDeleteValueW(key, name.c_str());
            // A value already absent is what "off" asks for, so switching off twice succeeds.
            if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
        }
        wchar_t shared[1024];
        DWORD size = sizeof(shared);
        // The shared value goes only after the main change succeeded and only when its data is
        // this program's quoted path, case aside. One that starts another folder's copy stays.
        // Failing to delete it does not change the result.
        if (status == ERROR_SUCCESS &&
            RegGetValueW(key, NULL, kSharedRunValueName, RRF_RT_REG_SZ, NULL, shared, &size) ==
                ERROR_SUCCESS &&
            lstrcmpiW(shared, data.c_str()) == 0) {
            RegDeleteValueW(key, kSharedRunValueName);
        }
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) {
        error = "cannot change the Run key of the current user: Windows error " +
                std::to_string(status);
        return false;
    }
    return true;
}

}  // namespace zentrel::web::tray
