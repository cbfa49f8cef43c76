// The remote messages: the numbers a controller sends to the endpoint
// window. Offsets from WM_USER come in groups by hundreds; the argument, if
// any, is in WPARAM and no message reads LPARAM. The window procedure in
// window_proc.cpp is the one place that maps each number to its handler.
#pragma once

#include <windows.h>

// The class by which a controller finds the endpoint window.
#define ENDPOINT_CLASS_NAME "ZENTREL_MEDIA_REMOTE"

enum RemoteMessage {
    // Player commands; each answers 1.
    MR_PLAY_PAUSE = WM_USER + 101,
    MR_PLAY = WM_USER + 102,
    MR_PAUSE = WM_USER + 103,
    MR_STOP = WM_USER + 104,
    MR_NEXT = WM_USER + 105,
    MR_PREVIOUS = WM_USER + 106,
    MR_ACK_107 = WM_USER + 107,
    MR_EXIT_PLAYER = WM_USER + 108,
    MR_TOGGLE_SHUFFLE = WM_USER + 109,
    MR_TOGGLE_REPEAT = WM_USER + 110,
    MR_OPEN_FILES = WM_USER + 111,
    MR_SET_VOLUME = WM_USER + 112,    // WPARAM: volume, passed on unchanged
    MR_SEEK_SECONDS = WM_USER + 113,  // WPARAM: position in whole seconds
    MR_SET_RATING_0 = WM_USER + 114,
    MR_SET_RATING_1 = WM_USER + 115,
    MR_SET_RATING_2 = WM_USER + 116,
    MR_SET_RATING_3 = WM_USER + 117,
    MR_SET_RATING_4 = WM_USER + 118,
    MR_SET_RATING_5 = WM_USER + 119,

    // Play state and rating flags.
    MR_IS_PLAYING = WM_USER + 200,
    MR_IS_SHUFFLE = WM_USER + 201,
    MR_IS_REPEAT = WM_USER + 202,
    MR_ZERO_203 = WM_USER + 203,
    MR_RATING_AT_LEAST_1 = WM_USER + 204,
    MR_RATING_AT_LEAST_2 = WM_USER + 205,
    MR_RATING_AT_LEAST_3 = WM_USER + 206,
    MR_RATING_AT_LEAST_4 = WM_USER + 207,
    MR_RATING_AT_LEAST_5 = WM_USER + 208,

    // Texts, answered as the endpoint window's title.
    MR_TEXT_NOW_PLAYING = WM_USER + 300,
    MR_TEXT_ALBUM = WM_USER + 301,
    MR_TEXT_ARTIST = WM_USER + 302,
    MR_TEXT_TITLE = WM_USER + 303,
    MR_TEXT_GENRE = WM_USER + 305,
    MR_TEXT_YEAR = WM_USER + 306,
    MR_TEXT_TRACK = WM_USER + 307,
    MR_TEXT_PLAYER_NAME = WM_USER + 309,
    MR_TEXT_LENGTH = WM_USER + 310,
    MR_TEXT_ALBUM_ART = WM_USER + 311,

    // Numbers.
    MR_MAX_VOLUME = WM_USER + 400,
    MR_LENGTH_SECONDS = WM_USER + 401,
    MR_VOLUME = WM_USER + 402,
    MR_POSITION_SECONDS = WM_USER + 403,

    // Rating.
    MR_ONE_500 = WM_USER + 500,
    MR_RATING = WM_USER + 501,

    // Playlist.
    MR_PL_ENTRY_TITLE = WM_USER + 701,  // WPARAM: playlist index
    MR_PL_COUNT = WM_USER + 702,
    MR_PL_CURRENT = WM_USER + 703,
    MR_PL_PLAY_ENTRY = WM_USER + 704,  // WPARAM: playlist index
};

// The top of the volume scale, as MR_MAX_VOLUME answers it.
const int MAX_VOLUME = 255;

// The constant text of MR_TEXT_PLAYER_NAME.
#define PLAYER_NAME_TEXT "Winamp player"
