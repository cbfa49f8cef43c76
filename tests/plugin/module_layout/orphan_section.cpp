// A module with a static constructor, linked as the plug-in is: the
// compiler puts a pointer to the initialiser into .ctors, a section that the
// plug-in's layout does not place, and the link must stop there.
#include <windows.h>

namespace {

DWORD Initial()
{
    return GetTickCount();
}

DWORD started = Initial();

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return started != 0;
}
