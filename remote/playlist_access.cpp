// Playlist access, in the player's own numbering. Indexes go to the player
// unchanged and are never compared with the playlist's length.
#include "host/player_api.h"
#include "remote/handlers.h"

// The title is written in both cases, so no earlier reply survives: the
// message's answer is the default one and says nothing, the title says all.
void ReplyEntryTitle(HWND window, WPARAM index)
{
    const char* title =
        reinterpret_cast<const char*>(SendPlayerRequest(IPC_GETPLAYLISTTITLE, index));
    SetWindowTextA(window, title != NULL ? title : "");
}

LRESULT QueryPlaylistLength()
{
    return SendPlayerRequest(IPC_GETLISTLENGTH, 0);
}

LRESULT QueryPlaylistPosition()
{
    return SendPlayerRequest(IPC_GETLISTPOS, 0);
}

// Starts with the play command, even for an index past the end.
void PlayEntry(WPARAM index)
{
    SendPlayerRequest(IPC_SETPLAYLISTPOS, index);
    SendPlayerCommand(WINAMP_BUTTON2);
}
