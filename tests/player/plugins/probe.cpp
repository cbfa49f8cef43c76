// A plug-in that reports, on the player's stdout, how the player started and
// stopped it: whether hwndParent and hDllInstance were written before init,
// whether init and quit ran on the thread of the player's window, and
// whether quit came before the module was unloaded. Each report is one line
// of facts, so that a test compares whole lines and a failure names the
// fact that was wrong.
#include <windows.h>

#include "protocol/plugin_record.h"

namespace {

HINSTANCE g_module = NULL;
DWORD g_initThread = 0;
int g_initCalls = 0;
int g_quitCalls = 0;

void WriteLine(const char* line)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, lstrlenA(line), &written, NULL);
}

int __cdecl Init();
void __cdecl Config() {}
void __cdecl Quit();

winampGeneralPurposePlugin record = {
    GPPHDR_VER, "Probe of the host contract", Init, Config, Quit, NULL, NULL};

// "StandInPlayerWindow" when hwndParent is a window, else what it is.
void DescribeParent(char* text, int size)
{
    if (record.hwndParent == NULL) {
        lstrcpynA(text, "null", size);
    } else if (!IsWindow(record.hwndParent)) {
        lstrcpynA(text, "not a window", size);
    } else {
        GetClassNameA(record.hwndParent, text, size);
    }
}

const char* DescribeInstance()
{
    if (record.hDllInstance == NULL) return "null";
    return record.hDllInstance == g_module ? "this module" : "another module";
}

// Whether the calling thread is the one that owns the player's window.
const char* DescribeThread()
{
    if (record.hwndParent == NULL) return "unknown";
    DWORD windowThread = GetWindowThreadProcessId(record.hwndParent, NULL);
    return windowThread == GetCurrentThreadId() ? "the window's" : "another";
}

int __cdecl Init()
{
    ++g_initCalls;
    g_initThread = GetCurrentThreadId();
    char parent[64];
    DescribeParent(parent, sizeof parent);
    char line[256];
    wsprintfA(line, "probe init %d: hwndParent %s, hDllInstance %s, thread %s\n", g_initCalls,
              parent, DescribeInstance(), DescribeThread());
    WriteLine(line);
    return 0;
}

// The player window may already be gone when quit runs, so the thread is
// compared with init's.
void __cdecl Quit()
{
    ++g_quitCalls;
    char line[256];
    wsprintfA(line, "probe quit %d: thread %s\n", g_quitCalls,
              GetCurrentThreadId() == g_initThread ? "of init" : "another");
    WriteLine(line);
}

}  // namespace

extern "C" __declspec(dllexport) winampGeneralPurposePlugin* __cdecl winampGetGeneralPurposePlugin()
{
    return &record;
}

// reserved is null when FreeLibrary unloads the module, and not null when
// the process ends with the module still loaded.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) g_module = module;
    if (reason == DLL_PROCESS_DETACH) {
        char line[128];
        wsprintfA(line, "probe unloaded: %s, after %d quit\n",
                  reserved == NULL ? "by FreeLibrary" : "at process exit", g_quitCalls);
        WriteLine(line);
    }
    return TRUE;
}
