// The routines that reach the player's main window. hwndParent is read
// through the bound record at every call, never kept, so the handle the
// player wrote is the one used.
#include "host/player_api.h"

static const winampGeneralPurposePlugin* boundRecord;

void BindPlayerRecord(const winampGeneralPurposePlugin* record)
{
    boundRecord = record;
}

HWND PlayerMainWindow()
{
    return boundRecord->hwndParent;
}

LRESULT SendPlayerRequest(int code, WPARAM argument)
{
    return SendMessageA(boundRecord->hwndParent, WM_USER, argument, code);
}

void SendPlayerCommand(int id)
{
    SendMessageA(boundRecord->hwndParent, WM_COMMAND, id, 0);
}

void PostPlayerCommand(int id)
{
    PostMessageA(boundRecord->hwndParent, WM_COMMAND, id, 0);
}
