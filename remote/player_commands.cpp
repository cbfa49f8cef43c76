// Commands that make the player act. Every one answers 1 whether or not the
// player carried it out, and none touches the endpoint window's title.
#include "host/player_api.h"
#include "remote/handlers.h"

// Pauses a playing track, resumes a paused one (the pause command does both)
// and starts play when the player is stopped.
LRESULT PlayOrPause()
{
    int state = (int)SendPlayerRequest(IPC_ISPLAYING, 0);
    bool playingOrPaused = state == PLAYSTATE_PLAYING || state == PLAYSTATE_PAUSED;
    SendPlayerCommand(playingOrPaused ? WINAMP_BUTTON3 : WINAMP_BUTTON2);
    return 1;
}

LRESULT StartPlay()
{
    SendPlayerRequest(IPC_STARTPLAY, 0);
    return 1;
}

LRESULT RunCommand(int id)
{
    SendPlayerCommand(id);
    return 1;
}

// The setting is read from the player each time, so a change made in the
// player's own window between two toggles counts. Any non-zero value is on.
static void ToggleSwitch(int getCode, int setCode)
{
    bool on = SendPlayerRequest(getCode, 0) != 0;
    SendPlayerRequest(setCode, on ? 0 : 1);
}

LRESULT ToggleShuffle()
{
    ToggleSwitch(IPC_GET_SHUFFLE, IPC_SET_SHUFFLE);
    return 1;
}

LRESULT ToggleRepeat()
{
    ToggleSwitch(IPC_GET_REPEAT, IPC_SET_REPEAT);
    return 1;
}

// SetForegroundWindow only works for a thread that shares input with the
// window that has the foreground, so the two threads' input is joined for
// the one call. No step's result is tested: a failed attach (no foreground
// window, or one of our own thread) leaves the later steps to run anyway.
static void BringPlayerToForeground()
{
    HWND player = PlayerMainWindow();
    if (player == NULL) return;

    HWND foreground = GetForegroundWindow();
    DWORD ownThread = GetCurrentThreadId();
    DWORD foregroundThread = GetWindowThreadProcessId(foreground, NULL);
    AttachThreadInput(ownThread, foregroundThread, TRUE);
    SetForegroundWindow(player);
    AttachThreadInput(ownThread, foregroundThread, FALSE);
}

// NOTE: the file-dialog command is posted, not sent, so the controller has
// its answer before the player opens the dialog and waits in it.
LRESULT OpenFiles()
{
    BringPlayerToForeground();
    PostPlayerCommand(WINAMP_FILE_PLAY);
    return 1;
}

// The volume goes on unchanged: no clamping, and -666, the player's query
// form, is passed like any other value.
LRESULT SetVolume(WPARAM volume)
{
    SendPlayerRequest(IPC_SETVOLUME, volume);
    return 1;
}

// Whole seconds to milliseconds; only the low 32 bits of the product are
// sent, computed unsigned so that an overflow is defined.
LRESULT SeekSeconds(WPARAM seconds)
{
    DWORD milliseconds = (DWORD)seconds * 1000u;
    SendPlayerRequest(IPC_JUMPTOTIME, milliseconds);
    return 1;
}

LRESULT SetRating(int rating)
{
    SendPlayerRequest(IPC_SETRATING, rating);
    return 1;
}
