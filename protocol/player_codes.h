// The player's window-message control interface: its request codes, command
// ids and the request record, as the plug-in sends them and the stand-in
// player answers them.
//
// A request is WM_USER with its argument in WPARAM and its code in LPARAM;
// the player's answer is the result. A command is WM_COMMAND with its id in
// WPARAM and 0 in LPARAM.
#pragma once

#include <windows.h>

// Request codes (LPARAM of WM_USER).
enum PlayerRequest {
    IPC_STARTPLAY = 102,
    IPC_ISPLAYING = 104,      // 1 playing, 3 paused, other values stopped
    IPC_GETOUTPUTTIME = 105,  // argument 0: position in ms; 1: length in s
    IPC_JUMPTOTIME = 106,     // argument: position in ms
    IPC_SETPLAYLISTPOS = 121,
    IPC_SETVOLUME = 122,  // argument 0..255, or IPC_VOLUME_QUERY
    IPC_GETLISTLENGTH = 124,
    IPC_GETLISTPOS = 125,
    IPC_GETPLAYLISTFILE = 211,   // answer: address of the file name, or 0
    IPC_GETPLAYLISTTITLE = 212,  // answer: address of the title, or 0
    IPC_GET_SHUFFLE = 250,
    IPC_GET_REPEAT = 251,
    IPC_SET_SHUFFLE = 252,
    IPC_SET_REPEAT = 253,
    IPC_GET_EXTENDED_FILE_INFO = 290,  // argument: address of extendedFileInfoStruct
    IPC_SETRATING = 639,
    IPC_GETRATING = 640,
};

// The IPC_SETVOLUME argument with which the player reports its volume and
// sets nothing.
const int IPC_VOLUME_QUERY = -666;

// IPC_GETOUTPUTTIME arguments.
const WPARAM OUTPUTTIME_POSITION_MS = 0;
const WPARAM OUTPUTTIME_LENGTH_SECONDS = 1;

// IPC_ISPLAYING answers.
const int PLAYSTATE_PLAYING = 1;
const int PLAYSTATE_PAUSED = 3;

// Command ids (WPARAM of WM_COMMAND).
enum PlayerCommand {
    WINAMP_EXIT = 40001,
    WINAMP_FILE_PLAY = 40029,  // opens the player's file dialog
    WINAMP_BUTTON1 = 40044,    // previous
    WINAMP_BUTTON2 = 40045,    // play
    WINAMP_BUTTON3 = 40046,    // pause; resumes when paused
    WINAMP_BUTTON4 = 40047,    // stop
    WINAMP_BUTTON5 = 40048,    // next
};

// The request record of IPC_GET_EXTENDED_FILE_INFO. It lives on the
// caller's stack for the one request; the player copies at most retlen
// bytes of the tag into ret.
struct extendedFileInfoStruct {
    const char* filename;  // exactly as IPC_GETPLAYLISTFILE returned it
    const char* metadata;  // tag name: "album", "artist", "title", ...
    char* ret;
    size_t retlen;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(extendedFileInfoStruct) == 16, "four 32-bit fields");
#endif

// Size of the tag buffer, and the length announced to the player for it.
const int TAG_BUFFER_SIZE = 256;
const size_t TAG_BUFFER_ANNOUNCED = TAG_BUFFER_SIZE - 1;
