// Loads general-purpose plug-ins the way the host player does: every
// gen_*.dll of a folder, its record from the one export, hwndParent and
// hDllInstance written, init called; at exit quit, then FreeLibrary. All on
// the calling thread, which must be the one that runs the message loop.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "protocol/plugin_record.h"

struct HostedPlugin {
    std::string path;
    HMODULE module;
    winampGeneralPurposePlugin* record;
};

// Loads and starts one plug-in. On failure the module is unloaded again,
// nothing is added and error says why (without the file name).
bool StartPlugin(const std::string& path, HWND player, HostedPlugin& out, std::string& error);

// Starts every gen_*.dll in folder, in name order. Each one that cannot be
// started is skipped with one line on errors: its file name and the reason.
std::vector<HostedPlugin> StartPlugins(const std::string& folder, HWND player, FILE* errors);

// Calls each plug-in's quit, then unloads it, in the reverse order of start.
void StopPlugins(std::vector<HostedPlugin>& plugins);
