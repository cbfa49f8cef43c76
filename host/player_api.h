// The routines that send the player's requests and commands to its main
// window. The plug-in binds them to its record once, in init; every routine
// then reads hwndParent from that record at the moment of the call, so the
// handle the player wrote is the one used.
#pragma once

#include "protocol/player_codes.h"
#include "protocol/plugin_record.h"

// Tells the routines which record holds the player's main window. Called
// before the endpoint window exists, so before any remote message arrives.
void BindPlayerRecord(const winampGeneralPurposePlugin* record);

// The player's main window, as the player wrote it into the plug-in record.
HWND PlayerMainWindow();

// Sends a request and returns the player's answer.
LRESULT SendPlayerRequest(int code, WPARAM argument);

// Sends a command; the player has handled it when this returns.
void SendPlayerCommand(int id);

// Posts a command; the player handles it when its message loop next runs.
void PostPlayerCommand(int id);
