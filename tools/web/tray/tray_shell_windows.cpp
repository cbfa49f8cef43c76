/*
 * Carries out the tray's requests with Win32 calls: Shell_NotifyIconW for the icon, a popup menu
 * built afresh for each opening, and ShellExecuteW for links. The shell knows the icon by its
 * window handle and kIconId, so IconData fills in both for adding, changing and removing it.
 * Tooltip and balloon change an icon that AddIcon has already put up. Between calls only the
 * instance handle is kept, for loading the icon.
 */
#include <windows.h>

#include <shellapi.h>

#include <cwchar>

#include "tools/web/tray/tray_shell.h"
#include "tools/web/tray/tray_commands.h"
#include "tools/web/tray/tray_text.h"

namespace zentrel::web::tray {

namespace {

const UINT kIconId = 1;

// N comes from the array itself, and Shorten leaves one place for the final zero: a szTip of 128
// takes at most 127 characters, so the copy of size() + 1 still fits.
template <size_t N>
void CopyText(wchar_t (&target)[N], const std::wstring& text)
{
    std::wstring shortened = Shorten(text, N - 1);
    wmemcpy(target, shortened.c_str(), shortened.size() + 1);
}

NOTIFYICONDATAW IconData(HWND window, UINT flags)
{
    NOTIFYICONDATAW icon = {};
    icon.cbSize = sizeof icon;
    icon.hWnd = window;
    icon.uID = kIconId;
    icon.uFlags = flags;
    return icon;
}

class WindowsShell : public TrayShell {
  public:
    explicit WindowsShell(HINSTANCE instance) : instance_(instance) {}

    bool AddIcon(HWND window, const std::wstring& tooltip) override
    {
        NOTIFYICONDATAW icon = IconData(window, NIF_ICON | NIF_MESSAGE | NIF_TIP);
        icon.uCallbackMessage = kIconNotification;
        icon.hIcon = LoadIconA(instance_, MAKEINTRESOURCEA(1));
        // LoadIconA hands out shared icons, so neither handle is destroyed here.
        if (icon.hIcon == NULL) icon.hIcon = LoadIconA(NULL, IDI_APPLICATION);
        CopyText(icon.szTip, tooltip);
        return Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
    }

    void SetTooltip(HWND window, const std::wstring& tooltip) override
    {
        NOTIFYICONDATAW icon = IconData(window, NIF_TIP);
        CopyText(icon.szTip, tooltip);
        Shell_NotifyIconW(NIM_MODIFY, &icon);
    }

    void ShowBalloon(HWND window, const std::wstring& text) override
    {
        NOTIFYICONDATAW icon = IconData(window, NIF_INFO);
        icon.dwInfoFlags = NIIF_WARNING;
        CopyText(icon.szInfoTitle, L"Zentrel Remote Web");
        CopyText(icon.szInfo, text);
        Shell_NotifyIconW(NIM_MODIFY, &icon);
    }

    void RemoveIcon(HWND window) override
    {
        NOTIFYICONDATAW icon = IconData(window, 0);
        Shell_NotifyIconW(NIM_DELETE, &icon);
    }

    WORD ShowMenu(HWND window, const std::vector<MenuEntry>& entries, WORD defaultCommand) override
    {
        HMENU menu = CreatePopupMenu();
        for (const MenuEntry& entry : entries) {
            if (entry.separatorBefore) AppendMenuW(menu, MF_SEPARATOR, 0, NULL);
            AppendMenuW(menu,
                        MF_STRING | (entry.checked ? MF_CHECKED : MF_UNCHECKED) |
                            (entry.enabled ? MF_ENABLED : MF_GRAYED),
                        entry.command, entry.text.c_str());
        }
        // FALSE makes the second argument a command id rather than a position.
        SetMenuDefaultItem(menu, defaultCommand, FALSE);
        POINT cursor;
        GetCursorPos(&cursor);
        // NOTE: without the foreground the menu stays open after a click
        // elsewhere; the WM_NULL after it lets a second click open it again.
        SetForegroundWindow(window);
        // TPM_RETURNCMD makes the call wait and return the chosen id, and TPM_NONOTIFY keeps the
        // menu's messages from the window, so the command reaches the caller once, as the return
        // value.
        WORD chosen =
            static_cast<WORD>(TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                                             cursor.x, cursor.y, 0, window, NULL));
        PostMessageA(window, WM_NULL, 0, 0);
        DestroyMenu(menu);
        return chosen;
    }

    void OpenInBrowser(const std::wstring& link) override
    {
        ShellExecuteW(NULL, L"open", link.c_str(), NULL, NULL, SW_SHOWNORMAL);
    }

  private:
    HINSTANCE instance_;
};

}  // namespace

std::unique_ptr<TrayShell> MakeWindowsShell(HINSTANCE instance)
{
    return std::make_unique<WindowsShell>(instance);
}

}  // namespace zentrel::web::tray
