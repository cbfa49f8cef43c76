// A plug-in whose author forgot extern "C": the function is exported, but
// under its C++ name, so the player finds no winampGetGeneralPurposePlugin
// and must skip the module without calling anything in it.
#include <windows.h>

#include "protocol/plugin_record.h"

static void WriteLine(const char* line)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, lstrlenA(line), &written, NULL);
}

static int __cdecl Init()
{
    WriteLine("no_export: init called\n");
    return 0;
}

static void __cdecl Quit()
{
    WriteLine("no_export: quit called\n");
}

static winampGeneralPurposePlugin record = {
    GPPHDR_VER, "Test plug-in without the export", Init, nullptr, Quit, NULL, NULL};

__declspec(dllexport) winampGeneralPurposePlugin* __cdecl winampGetGeneralPurposePlugin()
{
    return &record;
}
