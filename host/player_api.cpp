// The routines that reach the player's main window. hwndParent is read at
// every call, never kept, so the handle the player wrote is the one used.
#include "host/player_api.h"

#include "plugin/plugin.h"

HWND PlayerMainWindow()
{
    return pluginRecord.hwndParent;
}

LRESULT SendPlayerRequest(int code, WPARAM argument)
{
    return SendMessageA(pluginRecord.hwndParent, WM_USER, argument, code);
}

void SendPlayerCommand(int id)
{
    SendMessageA(pluginRecord.hwndParent, WM_COMMAND, id, 0);
}

void PostPlayerCommand(int id)
{
    PostMessageA(pluginRecord.hwndParent, WM_COMMAND, id, 0);
}
