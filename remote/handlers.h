// The handlers of the remote messages, one file per group. Each returns the
// message's result; the two playlist actions return nothing because their
// message ends in the default window procedure.
#pragma once

#include <windows.h>

// player_commands.cpp
LRESULT PlayOrPause();
LRESULT StartPlay();
LRESULT RunCommand(int id);
LRESULT ToggleShuffle();
LRESULT ToggleRepeat();
LRESULT OpenFiles();
LRESULT SetVolume(WPARAM volume);
LRESULT SeekSeconds(WPARAM seconds);
LRESULT SetRating(int rating);

// state_queries.cpp
LRESULT IsPlaying();
LRESULT QueryShuffle();
LRESULT QueryRepeat();
LRESULT RatingAtLeast(int threshold);
LRESULT QueryRating();
LRESULT QueryVolume();
LRESULT LengthSeconds();
LRESULT PositionSeconds();

// track_texts.cpp
LRESULT ReplyNowPlaying(HWND window);
LRESULT ReplyTagText(HWND window, const char* tagName);
LRESULT ReplyLengthText(HWND window);
LRESULT ReplyAlbumArt(HWND window);

// playlist_access.cpp
void ReplyEntryTitle(HWND window, WPARAM index);
LRESULT QueryPlaylistLength();
LRESULT QueryPlaylistPosition();
void PlayEntry(WPARAM index);
