// What the tray program asks of the Windows shell: its icon in the
// notification area with a tooltip and a balloon, its menu, and the
// default browser. The window reaches the shell only through this, so that
// a test can stand in for the shell and see what a user would see.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace zentrel::web::tray {

struct MenuEntry {
    WORD command;
    std::wstring text;
    bool checked = false;
    bool enabled = true;
    bool separatorBefore = false;
};

class TrayShell {
  public:
    virtual ~TrayShell() = default;

    // The window's one icon, with its tooltip. False when the shell has no
    // notification area yet (it says so with TaskbarCreated later).
    virtual bool AddIcon(HWND window, const std::wstring& tooltip) = 0;
    virtual void SetTooltip(HWND window, const std::wstring& tooltip) = 0;
    // A warning balloon over the icon.
    virtual void ShowBalloon(HWND window, const std::wstring& text) = 0;
    virtual void RemoveIcon(HWND window) = 0;
    // Shows the menu at the cursor and returns the command chosen, or 0
    // when the user chose nothing.
    virtual WORD ShowMenu(HWND window, const std::vector<MenuEntry>& entries,
                          WORD defaultCommand) = 0;
    virtual void OpenInBrowser(const std::wstring& link) = 0;
};

// The real shell: Shell_NotifyIconW, TrackPopupMenu and ShellExecuteW; the
// icon is the program's own (resource 1) when the build gave it one.
std::unique_ptr<TrayShell> MakeWindowsShell(HINSTANCE instance);

}  // namespace zentrel::web::tray
