// A plug-in built for another record version (0x11): the player must read
// the version and skip the module without calling its init.
#include <windows.h>

#include "protocol/plugin_record.h"

static void WriteLine(const char* line)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, lstrlenA(line), &written, NULL);
}

static int __cdecl Init()
{
    WriteLine("wrong_version: init called\n");
    return 0;
}

static void __cdecl Quit()
{
    WriteLine("wrong_version: quit called\n");
}

static winampGeneralPurposePlugin record = {
    0x11, "Test plug-in of record version 0x11", Init, nullptr, Quit, NULL, NULL};

extern "C" __declspec(dllexport) winampGeneralPurposePlugin* __cdecl winampGetGeneralPurposePlugin()
{
    return &record;
}
