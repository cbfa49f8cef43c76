// The test as the player: loads the real plug-in DLL the way the host does,
// with a recording player model behind a real player window, and talks to
// the real endpoint window.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player_model.h"
#include "protocol/plugin_record.h"
#include "protocol/remote_messages.h"

// The plug-in module, loaded from the test's own folder.
struct LoadedPlugin {
    HMODULE module = NULL;
    winampGeneralPurposePlugin* record = nullptr;

    // LoadLibrary and the export. False, with a test failure, on error.
    bool Load();
    // Writes the two handles into the record, as the player does, and calls
    // init; returns init's result.
    int Start(HWND player);
    void Quit();
    void Unload();
};

// Every top-level window of the endpoint class in this process.
std::vector<HWND> EndpointWindowsOfThisProcess();

std::string WindowTitle(HWND window);

// A started plug-in with a recording player and a small playlist.
class PluginTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Sends a remote message to the endpoint window from this thread.
    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Delivers what was posted to this thread (the player's posted commands).
    void PumpPostedMessages();

    std::string Title() const
    {
        return WindowTitle(endpoint);
    }

    // Leaves a known title reply in the endpoint window.
    void LeavePlayerNameInTitle();

    // Forces the answer to every request with this code.
    void ForceAnswer(int code, LRESULT answer);

    PlayerModel player;
    HWND playerWindow = NULL;
    LoadedPlugin plugin;
    HWND endpoint = NULL;
};

// The playlist every PluginTest starts with: three entries, the current one
// index 0.
std::vector<PlaylistEntry> SamplePlaylist();
