// The record through which the player and the plug-in meet.
//
// The player calls winampGetGeneralPurposePlugin, keeps the address it
// returns, writes hwndParent and hDllInstance, and then calls init once on
// its UI thread; quit follows on the same thread before the module is
// unloaded. The layout is fixed by the player: seven 32-bit fields.
#pragma once

#include <windows.h>

#include <stddef.h>

// The record version that the player accepts.
const int GPPHDR_VER = 0x10;

struct winampGeneralPurposePlugin {
    int version;
    const char* description;
    int(__cdecl* init)();
    void(__cdecl* config)();
    void(__cdecl* quit)();
    HWND hwndParent;
    HINSTANCE hDllInstance;
};

// The signature of the one export.
typedef winampGeneralPurposePlugin*(__cdecl* GetGeneralPurposePluginProc)();

// The export's undecorated name, as the player looks it up.
#define GET_GENERAL_PURPOSE_PLUGIN_NAME "winampGetGeneralPurposePlugin"

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(winampGeneralPurposePlugin) == 28, "seven 32-bit fields");
static_assert(offsetof(winampGeneralPurposePlugin, version) == 0, "field order");
static_assert(offsetof(winampGeneralPurposePlugin, description) == 4, "field order");
static_assert(offsetof(winampGeneralPurposePlugin, init) == 8, "field order");
static_assert(offsetof(winampGeneralPurposePlugin, config) == 12, "field order");
static_assert(offsetof(winampGeneralPurposePlugin, quit) == 16, "field order");
static_assert(offsetof(winampGeneralPurposePlugin, hwndParent) == 20, "field order");
static_assert(offsetof(winampGeneralPurposePlugin, hDllInstance) == 24, "field order");
#endif
