// The module as the player sees it: the record, init, config and quit, and
// the endpoint window's class and life.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/loaded_plugin.h"

namespace {

// Classes are looked up by instance and name, so the result holds for that module alone. Without
// found, the details go to a local that is dropped, since GetClassInfoA needs somewhere to write.
bool EndpointClassRegistered(HINSTANCE instance, WNDCLASSA* found = nullptr)
{
    WNDCLASSA ignored;
    return GetClassInfoA(instance, ENDPOINT_CLASS_NAME, found ? found : &ignored) != FALSE;
}

// A window procedure that refuses every window it is asked to create.
LRESULT CALLBACK RefuseCreation(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // FALSE here makes window creation return NULL, so a class with this procedure exists but
    // yields no window.
    if (message == WM_NCCREATE) return FALSE;
    return DefWindowProcA(window, message, wParam, lParam);
}

// Loads the module but leaves init to the test, so that a test can look at the untouched record or
// register a class beforehand. Tests that start the plug-in also call Quit themselves.
class PluginShell : public testing::Test {
  protected:
    void SetUp() override
    {
        player.SetPlaylist(SamplePlaylist());
        playerWindow = CreatePlayerWindow(GetModuleHandleA(NULL), &player);
        ASSERT_NE(playerWindow, nullptr);
        ASSERT_TRUE(plugin.Load());
    }
    void TearDown() override
    {
        plugin.Unload();
        DestroyWindow(playerWindow);
        MSG message;
        // The tests share one thread and its queue, so leftovers are removed before they can reach
        // the next test.
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
        }
    }

    // Registers a class of the endpoint's name under the module's instance
    // before init, as an earlier start in this process would have left it.
    void PreRegisterEndpointClass(WNDPROC procedure, UINT style)
    {
        // Instance and name match what init uses; style and procedure come from the caller, so a
        // test can tell this class from the plug-in's own.
        WNDCLASSA own = {};
        own.style = style;
        own.lpfnWndProc = procedure;
        own.hInstance = plugin.module;
        own.lpszClassName = ENDPOINT_CLASS_NAME;
        ASSERT_NE(RegisterClassA(&own), 0);
    }

    PlayerModel player;
    HWND playerWindow = NULL;
    LoadedPlugin plugin;
};

TEST_F(PluginShell, RecordReadsAsBuiltBeforeThePlayerWritesIt)
{
    auto getPlugin = reinterpret_cast<GetGeneralPurposePluginProc>(
        reinterpret_cast<void*>(GetProcAddress(plugin.module, GET_GENERAL_PURPOSE_PLUGIN_NAME)));
    ASSERT_NE(getPlugin, nullptr);
    // Both calls must give the same record, because the player writes its handles into it and the
    // plug-in reads them there.
    EXPECT_EQ(getPlugin(), getPlugin());

    const winampGeneralPurposePlugin& record = *plugin.record;
    EXPECT_EQ(record.version, 0x10);
    EXPECT_STREQ(record.description, "Remote Control for Zentrel v2.0");
    EXPECT_NE(record.init, nullptr);
    EXPECT_NE(record.config, nullptr);
    EXPECT_NE(record.quit, nullptr);
    EXPECT_EQ(record.hwndParent, nullptr);
    EXPECT_EQ(record.hDllInstance, nullptr);

    // Loading does no work of the plug-in's own.
    EXPECT_FALSE(EndpointClassRegistered(plugin.module));
    EXPECT_TRUE(EndpointWindowsOfThisProcess().empty());
}

TEST_F(PluginShell, InitCreatesOneHiddenTopLevelWindowWithAnEmptyTitle)
{
    ASSERT_EQ(plugin.Start(playerWindow), 0);

    std::vector<HWND> endpoints = EndpointWindowsOfThisProcess();
    ASSERT_EQ(endpoints.size(), 1u);
    HWND endpoint = endpoints[0];
    // FindWindowA searches the whole desktop by class, so no other process may have an endpoint
    // open while this runs.
    EXPECT_EQ(FindWindowA(ENDPOINT_CLASS_NAME, NULL), endpoint);
    EXPECT_FALSE(IsWindowVisible(endpoint));
    // A message-only window would have a parent other than the desktop, and the search by class
    // above would miss it.
    EXPECT_EQ(GetAncestor(endpoint, GA_PARENT), GetDesktopWindow());
    EXPECT_EQ(GetWindow(endpoint, GW_OWNER), nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(endpoint, NULL), GetCurrentThreadId());
    EXPECT_EQ(WindowTitle(endpoint), "");
    EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(endpoint, GWLP_HINSTANCE)),
              plugin.module);

    WNDCLASSA registered;
    ASSERT_TRUE(EndpointClassRegistered(plugin.module, &registered));
    EXPECT_EQ(registered.style, 0x23u);
    EXPECT_EQ(registered.cbClsExtra, 0);
    EXPECT_EQ(registered.cbWndExtra, 0);
    EXPECT_EQ(registered.hIcon, nullptr);
    EXPECT_EQ(registered.hCursor, LoadCursorA(NULL, IDC_ARROW));
    EXPECT_EQ(registered.hbrBackground, nullptr);
    EXPECT_EQ(registered.lpszMenuName, nullptr);
    EXPECT_TRUE(player.received.empty());
    plugin.Quit();
}

TEST_F(PluginShell, InitUsesAClassAlreadyRegisteredUnderTheInstance)
{
    // CS_DBLCLKS is 8, unlike the 0x23 that init registers, so the style read back below tells
    // which registration is in use.
    PreRegisterEndpointClass(DefWindowProcA, CS_DBLCLKS);

    ASSERT_EQ(plugin.Start(playerWindow), 0);
    EXPECT_EQ(EndpointWindowsOfThisProcess().size(), 1u);
    WNDCLASSA registered;
    ASSERT_TRUE(EndpointClassRegistered(plugin.module, &registered));
    EXPECT_EQ(registered.style, static_cast<UINT>(CS_DBLCLKS)) << "the class was replaced";
    plugin.Quit();
}

TEST_F(PluginShell, InitReturnsZeroWhenTheWindowCannotBeCreated)
{
    PreRegisterEndpointClass(RefuseCreation, 0);

    // The failure is not reported to the player: init answers 0, just as it does on success.
    EXPECT_EQ(plugin.Start(playerWindow), 0);
    EXPECT_TRUE(EndpointWindowsOfThisProcess().empty());
    plugin.Quit();  // has nothing to destroy, and must not fail for it
    EXPECT_TRUE(IsWindow(playerWindow));
    EXPECT_TRUE(player.received.empty());
}

TEST_F(PluginShell, QuitDestroysTheWindowAndLeavesTheClassRegistered)
{
    ASSERT_EQ(plugin.Start(playerWindow), 0);
    plugin.Quit();

    EXPECT_TRUE(EndpointWindowsOfThisProcess().empty());
    EXPECT_EQ(FindWindowA(ENDPOINT_CLASS_NAME, NULL), nullptr);
    EXPECT_TRUE(EndpointClassRegistered(plugin.module));
    EXPECT_TRUE(player.received.empty());
    MSG posted;
    // A message is read into posted in the one case where the failure text prints it. A WM_QUIT
    // left here would end the player's own message loop.
    EXPECT_FALSE(PeekMessageA(&posted, NULL, 0, 0, PM_REMOVE)) << "quit posted " << posted.message;
}

TEST_F(PluginShell, ASecondStartInTheSameProcessCreatesANewWindow)
{
    ASSERT_EQ(plugin.Start(playerWindow), 0);
    plugin.Quit();
    ASSERT_EQ(plugin.Start(playerWindow), 0);

    std::vector<HWND> endpoints = EndpointWindowsOfThisProcess();
    ASSERT_EQ(endpoints.size(), 1u);
    // The answer 255 shows that the new window runs the plug-in's procedure, although its class
    // was left over from the first start; the default procedure would give 0.
    EXPECT_EQ(SendMessageA(endpoints[0], MR_MAX_VOLUME, 0, 0), 255);
    plugin.Quit();
    EXPECT_TRUE(EndpointWindowsOfThisProcess().empty());
}

TEST_F(PluginShell, ConfigChangesNothing)
{
    plugin.record->config();  // before init
    EXPECT_TRUE(EndpointWindowsOfThisProcess().empty());

    ASSERT_EQ(plugin.Start(playerWindow), 0);
    HWND endpoint = EndpointWindowsOfThisProcess().at(0);
    // Gives the title a known value; with the list then emptied, a title or message changed by
    // config would show.
    ASSERT_EQ(SendMessageA(endpoint, MR_TEXT_PLAYER_NAME, 0, 0), 1);
    player.received.clear();

    plugin.record->config();  // between remote messages
    EXPECT_EQ(EndpointWindowsOfThisProcess(), std::vector<HWND>{endpoint});
    EXPECT_EQ(WindowTitle(endpoint), "Winamp player");
    EXPECT_EQ(plugin.record->hwndParent, playerWindow);
    EXPECT_EQ(SendMessageA(endpoint, MR_MAX_VOLUME, 0, 0), 255);
    EXPECT_TRUE(player.received.empty());

    plugin.Quit();
    plugin.record->config();  // after quit
    EXPECT_TRUE(EndpointWindowsOfThisProcess().empty());
}

// The player writes its handles before init; the plug-in must use the
// values in the record at the moment of use, not a copy.
TEST_F(PluginShell, RequestsGoToTheWindowNowInTheRecord)
{
    ASSERT_EQ(plugin.Start(playerWindow), 0);
    HWND endpoint = EndpointWindowsOfThisProcess().at(0);

    PlayerModel secondPlayer;
    HWND secondWindow = CreatePlayerWindow(GetModuleHandleA(NULL), &secondPlayer);
    ASSERT_NE(secondWindow, nullptr);
    plugin.record->hwndParent = secondWindow;
    SendMessageA(endpoint, MR_PL_COUNT, 0, 0);

    EXPECT_TRUE(player.received.empty());
    EXPECT_EQ(secondPlayer.received, std::vector<ReceivedMessage>{SentRequest(124)});
    // The first player's window goes back into the record before the second is destroyed, so that
    // quit runs with a live window there.
    plugin.record->hwndParent = playerWindow;
    DestroyWindow(secondWindow);
    plugin.Quit();
}

}  // namespace
