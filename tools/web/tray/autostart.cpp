#include "tools/web/tray/autostart.h"

#include <windows.h>

#include <vector>

namespace zentrel::web::tray {

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring ThisProgram()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(NULL, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) return std::wstring(path.data(), length);
        path.resize(path.size() * 2);
    }
}

}  // namespace

const wchar_t kRunValueName[] = L"Zentrel Remote Web";

bool StartsWithWindows()
{
    return RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValueName, RRF_RT_REG_SZ, NULL, NULL,
                        NULL) == ERROR_SUCCESS;
}

bool SetStartWithWindows(bool on, std::string& error)
{
    HKEY key = NULL;
    LONG status =
        RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL);
    if (status == ERROR_SUCCESS) {
        if (on) {
            // Quoted: the path has spaces (Program Files), and an unquoted one
            // would let a program at C:\Program run instead.
            std::wstring data = L"\"" + ThisProgram() + L"\"";
            status = RegSetValueExW(key, kRunValueName, 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(data.c_str()),
                                    static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        } else {
            status = RegDeleteValueW(key, kRunValueName);
            if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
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
