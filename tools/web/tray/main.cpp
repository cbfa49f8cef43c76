// zentrel-web-tray.exe: zentrel-web for people who never open a console. A
// Windows program with a tray icon (tray_window.h) instead of a console;
// the same web service as zentrel-web.exe, set by settings.json instead of
// a command line.
//
//   zentrel-web-tray.exe [--background]
//
// One runs per player folder and port in a user's session. Started again,
// it hands over to the one that runs, which opens the page; --background
// (the installer's start) asks it for nothing.
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "tools/web/tray/autostart.h"
#include "tools/web/tray/settings.h"
#include "tools/web/tray/tray_commands.h"
#include "tools/web/tray/tray_shell.h"
#include "tools/web/tray/tray_window.h"

using namespace zentrel::web::tray;

namespace {

// Owns the single-instance mutex for the life of the program; Windows
// frees it with the process, however that ends.
class InstanceMutex {
  public:
    explicit InstanceMutex(const std::wstring& name)
        : handle_(CreateMutexW(NULL, TRUE, name.c_str())),
          first_(handle_ != NULL && GetLastError() != ERROR_ALREADY_EXISTS)
    {
    }
    InstanceMutex(const InstanceMutex&) = delete;
    InstanceMutex& operator=(const InstanceMutex&) = delete;
    ~InstanceMutex()
    {
        if (handle_ == NULL) return;
        if (first_) ReleaseMutex(handle_);
        CloseHandle(handle_);
    }
    // No other program of this folder and port ran when it was made. A
    // mutex that cannot be made at all lets the program run, as before.
    bool First() const
    {
        return first_ || handle_ == NULL;
    }

  private:
    HANDLE handle_;
    bool first_;
};

// Per session (Local\): each user's own; the folder key and the port, so
// that two player folders, or two ports, each have theirs.
std::wstring InstanceName(unsigned short port)
{
    return L"Local\\ZentrelRemoteWebTray-" + FolderKey(ThisProgramFolder()) + L"-" +
           std::to_wstring(port);
}

struct WindowSearch {
    std::wstring program;
    HWND found = NULL;
};

std::wstring ImageOf(DWORD processId)
{
    std::wstring image;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == NULL) return image;
    wchar_t path[MAX_PATH * 4];
    DWORD size = sizeof(path) / sizeof(path[0]);
    if (QueryFullProcessImageNameW(process, 0, path, &size)) image.assign(path, size);
    CloseHandle(process);
    return image;
}

BOOL CALLBACK NoteWindowOfThisProgram(HWND window, LPARAM context)
{
    auto* search = reinterpret_cast<WindowSearch*>(context);
    char className[64] = "";
    GetClassNameA(window, className, sizeof(className));
    if (std::strcmp(className, kWindowClass) != 0) return TRUE;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == GetCurrentProcessId()) return TRUE;
    std::wstring image = ImageOf(processId);
    if (image.empty() ||
        FolderKey(image.substr(0, image.find_last_of(L'\\'))) != FolderKey(ThisProgramFolder()))
        return TRUE;
    search->found = window;
    return FALSE;
}

// The window of the program of this folder that runs, waiting a little for
// one that started a moment ago to make it; NULL when none comes.
HWND RunningWindow()
{
    WindowSearch search;
    for (int attempt = 0; attempt < 50 && search.found == NULL; ++attempt) {
        if (attempt > 0) Sleep(100);
        EnumWindows(NoteWindowOfThisProgram, reinterpret_cast<LPARAM>(&search));
    }
    return search.found;
}

// The port the settings name, read without changing the file: a second
// start must leave a damaged one to the first to report.
unsigned short PortInSettings(const std::wstring& path)
{
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string ignored;
    std::optional<TraySettings> settings = ParseSettings(text, ignored);
    return settings ? settings->port : TraySettings().port;
}

bool HasSwitch(const char* commandLine, const char* name)
{
    const char* found = std::strstr(commandLine, name);
    if (found == NULL) return false;
    char after = found[std::strlen(name)];
    return (found == commandLine || found[-1] == ' ') && (after == '\0' || after == ' ');
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    std::wstring folder = SettingsFolder();
    InstanceMutex instanceMutex(InstanceName(PortInSettings(folder + L"\\settings.json")));
    if (!instanceMutex.First()) {
        // Started again (the Start menu while it runs at log-on): the
        // running one opens the page, and this one has nothing to do.
        if (!HasSwitch(commandLine, "--background")) {
            if (HWND running = RunningWindow())
                PostMessageA(running, WM_COMMAND, MAKEWPARAM(kOpenOnThisComputer, 0), 0);
        }
        return 0;
    }
    LoadedSettings loaded = LoadSettings(folder + L"\\settings.json");
    std::unique_ptr<TrayShell> shell = MakeWindowsShell(instance);
    return TrayWindow::Run(instance, folder, loaded, *shell);
}
