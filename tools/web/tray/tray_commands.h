// What the tray program's hidden window (class "ZentrelRemoteWebTray")
// takes: the menu's commands as WM_COMMAND, with the id in LOWORD(wParam),
// as the menu sends them; tests send the same. WM_CLOSE ends the program.
#pragma once

#include <windows.h>

namespace zentrel::web::tray {

const char kWindowClass[] = "ZentrelRemoteWebTray";

enum TrayCommand : WORD {
    kOpenOnThisComputer = 100,  // the page in the default browser, logged in
    kPairPhone = 101,           // the pairing page in the default browser
    kPhonesOnNetwork = 102,     // switches between every address and loopback only
    kStartWithWindows = 103,    // sets or removes the current user's Run value
    kQuit = 104,
};

// The pairing page asked for phones on (wParam 1) or off (wParam 0); posted
// by the server's thread.
const UINT kPhonesRequested = WM_APP + 1;
// The tray icon's notifications (Shell_NotifyIcon's callback message).
const UINT kIconNotification = WM_APP + 2;

}  // namespace zentrel::web::tray
