// The module's face toward the player: the export, the record it returns,
// and the record's three callbacks.
#include "plugin/plugin.h"

#include "host/player_api.h"

static int __cdecl InitPlugin();
static void __cdecl ConfigPlugin();
static void __cdecl QuitPlugin();

winampGeneralPurposePlugin pluginRecord = {
    GPPHDR_VER, "Remote Control for Zentrel v2.0", InitPlugin, ConfigPlugin, QuitPlugin,
    NULL,  // hwndParent, written by the player
    NULL,  // hDllInstance, written by the player
};

// Returns 0, the player's value for a good start, whether or not the
// endpoint window could be made: the player has nothing to do about it.
static int __cdecl InitPlugin()
{
    BindPlayerRecord(&pluginRecord);
    CreateEndpointWindow(pluginRecord.hDllInstance);
    return 0;
}

// The plug-in has no settings and no dialog.
static void __cdecl ConfigPlugin() {}

static void __cdecl QuitPlugin()
{
    DestroyEndpointWindow();
}

extern "C" winampGeneralPurposePlugin* __cdecl winampGetGeneralPurposePlugin()
{
    return &pluginRecord;
}

// The entry point of the module, linked without a C runtime. Loading and
// unloading do no work of the plug-in's own: everything starts at init.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
