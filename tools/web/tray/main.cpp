// zentrel-web-tray.exe: zentrel-web for people who never open a console. A
// Windows program with a tray icon (tray_window.h) instead of a console;
// the same web service as zentrel-web.exe, set by settings.json instead of
// a command line.
#include <windows.h>

#include <memory>

#include "tools/web/tray/settings.h"
#include "tools/web/tray/tray_commands.h"
#include "tools/web/tray/tray_shell.h"
#include "tools/web/tray/tray_window.h"

using namespace zentrel::web::tray;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // Started again (the Start menu while it runs at log-on): the running
    // one opens the page, and this one has nothing to do.
    if (HWND running = FindWindowA(kWindowClass, NULL)) {
        PostMessageA(running, WM_COMMAND, MAKEWPARAM(kOpenOnThisComputer, 0), 0);
        return 0;
    }
    std::wstring folder = SettingsFolder();
    LoadedSettings loaded = LoadSettings(folder + L"\\settings.json");
    std::unique_ptr<TrayShell> shell = MakeWindowsShell(instance);
    return TrayWindow::Run(instance, folder, loaded, *shell);
}
