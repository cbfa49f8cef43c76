/*
 * Puts the real plug-in DLL into the test process and acts as its host. The calls have an order:
 * Load gets the plug-in's record, Start fills in its handles and runs init, Quit runs quit, and
 * Unload frees the module. PluginTest wraps this around a player model with its own window and
 * keeps the one endpoint window that appears. Tests then send messages to that endpoint and look
 * at its title and at what the model received.
 */
#include "support/loaded_plugin.h"

#include "testkit/child_process.h"

bool LoadedPlugin::Load()
{
    std::string path = ProgramFolder() + "gen_ZentrelRemoteWA.dll";
    module = LoadLibraryA(path.c_str());
    EXPECT_NE(module, nullptr) << "LoadLibrary " << path << " error " << GetLastError();
    if (module == NULL) return false;
    auto getPlugin = reinterpret_cast<GetGeneralPurposePluginProc>(
        reinterpret_cast<void*>(GetProcAddress(module, GET_GENERAL_PURPOSE_PLUGIN_NAME)));
    EXPECT_NE(getPlugin, nullptr);
    if (getPlugin == nullptr) return false;
    // The record is the plug-in's own and is reached through a bare pointer, so it is usable only
    // while the module stays loaded; Unload clears both together.
    record = getPlugin();
    return record != nullptr;
}

// Needs a successful Load, since record is used unchecked. The handles are written first so that
// init already finds them.
int LoadedPlugin::Start(HWND player)
{
    record->hwndParent = player;
    record->hDllInstance = module;
    return record->init();
}

void LoadedPlugin::Quit()
{
    record->quit();
}

void LoadedPlugin::Unload()
{
    if (module != NULL) FreeLibrary(module);
    module = NULL;
    record = nullptr;
}

static BOOL CALLBACK CollectEndpointWindow(HWND window, LPARAM found)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[64] = "";
    GetClassNameA(window, className, sizeof(className));
    // The process check leaves out endpoints of players or tests running elsewhere on the desktop,
    // which have the same class name.
    if (owner == GetCurrentProcessId() && lstrcmpA(className, ENDPOINT_CLASS_NAME) == 0) {
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
    }
    return TRUE;
}

std::vector<HWND> EndpointWindowsOfThisProcess()
{
    std::vector<HWND> found;
    EnumWindows(CollectEndpointWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::string WindowTitle(HWND window)
{
    // A longer title is cut to 1023 characters plus the terminating zero.
    char title[1024] = "";
    GetWindowTextA(window, title, sizeof(title));
    return title;
}

std::vector<PlaylistEntry> SamplePlaylist()
{
    // The entries hold less and less: all six tags and a rating, then two tags, then just a file
    // name with the other fields at their defaults.
    std::vector<PlaylistEntry> entries(3);
    entries[0].file = "C:\\Music\\Blue Hours\\01 Harbour Lights.mp3";
    entries[0].title = "The Lantern Quartet - Harbour Lights";
    entries[0].hasTitle = true;
    entries[0].lengthSeconds = 754;
    entries[0].tags = {{"album", "Blue Hours"},
                       {"artist", "The Lantern Quartet"},
                       {"title", "Harbour Lights"},
                       {"genre", "Jazz"},
                       {"year", "2019"},
                       {"track", "1"}};
    entries[0].rating = 3;
    entries[1].file = "C:\\Music\\Blue Hours\\02 Low Tide.mp3";
    entries[1].title = "The Lantern Quartet - Low Tide";
    entries[1].hasTitle = true;
    entries[1].lengthSeconds = 245;
    entries[1].tags = {{"album", "Blue Hours"}, {"artist", "The Lantern Quartet"}};
    entries[2].file = "C:\\Music\\Singles\\untitled.mp3";
    return entries;
}

void PluginTest::SetUp()
{
    player.SetPlaylist(SamplePlaylist());
    playerWindow = CreatePlayerWindow(GetModuleHandleA(NULL), &player);
    ASSERT_NE(playerWindow, nullptr);
    ASSERT_TRUE(plugin.Load());
    ASSERT_EQ(plugin.Start(playerWindow), 0);
    std::vector<HWND> endpoints = EndpointWindowsOfThisProcess();
    ASSERT_EQ(endpoints.size(), 1u);
    endpoint = endpoints[0];
    // Drops whatever the model recorded during startup, so a test sees only the requests it causes
    // itself.
    player.received.clear();
}

void PluginTest::TearDown()
{
    // This runs after a failed SetUp too, hence the checks. quit is called while the DLL is loaded
    // and the player window still exists; the window may already be gone if a test destroyed it.
    if (plugin.record != nullptr) plugin.Quit();
    plugin.Unload();
    if (playerWindow != NULL && IsWindow(playerWindow)) DestroyWindow(playerWindow);
    // DestroyWindow of the player posts WM_QUIT; leave the queue empty for
    // the next test in this process.
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
    }
}

LRESULT PluginTest::Send(UINT message, WPARAM wParam, LPARAM lParam)
{
    return SendMessageA(endpoint, message, wParam, lParam);
}

void PluginTest::PumpPostedMessages()
{
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchPlayerMessage(message);
}

void PluginTest::LeavePlayerNameInTitle()
{
    ASSERT_EQ(Send(MR_TEXT_PLAYER_NAME), 1);
    ASSERT_EQ(Title(), PLAYER_NAME_TEXT);
    // The name request served just to set the title, so its traces are removed from the record.
    player.received.clear();
}

void PluginTest::ForceAnswer(int code, LRESULT answer)
{
    // The earlier override is copied into the new one, so calls add up: after forcing one code and
    // then another, the second is answered here and the first is passed on to the older override.
    // For the same code the latest call wins.
    auto previous = player.answerOverride;
    player.answerOverride = [=](int asked, WPARAM argument, LRESULT& result) {
        if (asked == code) {
            result = answer;
            return true;
        }
        return previous ? previous(asked, argument, result) : false;
    };
}
