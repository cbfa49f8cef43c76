/*
 * Runs the tray program on one thread: a hidden window takes menu commands, icon clicks, timers
 * and requests, and acts on the web service, the settings and the shell. Run creates the window
 * first, then the service, which needs the handle to post to, then the icon, whose tooltip tells
 * how the start went. The server's thread only posts a message, so the members are used on the
 * window's thread without a lock. Destroying the window removes the icon, stops the service and
 * ends the loop.
 */
#include "tools/web/tray/tray_window.h"

#include "tools/endpoint/endpoint.h"
#include "tools/web/tray/autostart.h"
#include "tools/web/tray/tray_commands.h"
#include "tools/web/tray/tray_text.h"

namespace zentrel::web::tray {

namespace {

const UINT_PTR kTooltipTimer = 1;
const UINT kTooltipEveryMs = 1000;
// A switch the pairing page asks for waits this long, so that the answer and
// the page's next read leave before the server that sends them is replaced.
const UINT_PTR kRequestedSwitchTimer = 2;
const UINT kRequestedSwitchAfterMs = 500;
const wchar_t kLogName[] = L"\\zentrel-web-tray.log";
const DWORD kMaxLogBytes = 64 * 1024;  // a longer log starts again

struct MenuItem {
    WORD command;
    const wchar_t* text;
};

// The menu, in order; Quit comes after a separator.
const MenuItem kMenu[] = {
    {kOpenOnThisComputer, L"&Open on this computer"},
    {kPairPhone, L"&Pair a phone\x2026"},
    {kPhonesOnNetwork, L"P&hones on this network"},
    {kStartWithWindows, L"Start with &Windows"},
    {kQuit, L"&Quit"},
};

// Opens and closes the file for each line. The size is checked before the write, so a log of
// exactly 65536 bytes still gets its line and the next call starts the file again. When the file
// cannot be opened, the line is dropped silently.
void AppendToLog(const std::wstring& path, const std::string& text)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size = {};
    if (GetFileSizeEx(file, &size) && size.QuadPart > kMaxLogBytes) {
        // This handle shares reading only, so it must be closed before the file can be opened for
        // writing again.
        CloseHandle(file);
        file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE) return;
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth, now.wDay,
             now.wHour, now.wMinute, now.wSecond);
    std::string line = stamp + text + "\r\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, NULL);
    CloseHandle(file);
}

}  // namespace

TrayWindow::TrayWindow(HINSTANCE instance, std::wstring folder, TraySettings settings,
                       TrayShell& shell)
    : instance_(instance), shell_(shell), folder_(std::move(folder)), settings_(settings)
{
}

int TrayWindow::Run(HINSTANCE instance, const std::wstring& folder, const LoadedSettings& loaded,
                    TrayShell& shell)
{
    // The window keeps a pointer to this local object, which lives until the message loop has
    // ended.
    TrayWindow tray(instance, folder, loaded.settings, shell);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    // Registered already when a window ran before in this process.
    if (!RegisterClassA(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return 2;
    // Hidden and top-level, so that the installer's FindWindow finds it.
    HWND window = CreateWindowExA(0,                     // extended style
                                  kWindowClass,          // class
                                  "Zentrel Remote Web",  // title
                                  0,                     // style: never shown
                                  0, 0, 0, 0,            // position and size
                                  NULL,                  // parent
                                  NULL,                  // menu
                                  instance,              // instance
                                  &tray);                // WM_NCCREATE's parameter
    if (window == NULL) return 2;

    // A service that cannot start (the port in use) is reported, not shown
    // in a dialog that would wait for a click: the icon stays, for Quit.
    std::string error;
    bool started = tray.StartService(error);
    // Set before AddIcon, since the tooltip shows failure_ while there is no service.
    if (!started) tray.failure_ = "not serving: " + error;
    tray.AddIcon();
    // A balloon belongs to the icon, so reports wait until AddIcon has run.
    if (loaded.report) tray.Report(*loaded.report);
    if (!started) tray.Report("Zentrel Remote Web is " + tray.failure_);
    SetTimer(window, kTooltipTimer, kTooltipEveryMs, NULL);

    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

LRESULT CALLBACK TrayWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages sent before WM_NCCREATE find no pointer and get the default handling. WM_NCCREATE
    // itself goes on to Handle's default case, whose result lets the creation continue. All this
    // happens before CreateWindowExA returns, so window_ is set when Run starts the service.
    if (message == WM_NCCREATE) {
        auto* tray =
            static_cast<TrayWindow*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        tray->window_ = window;
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray));
    }
    auto* tray = reinterpret_cast<TrayWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (tray == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    return tray->Handle(message, wParam, lParam);
}

LRESULT TrayWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_CREATE:
            // Windows assigns this number at run time, so it cannot be a case label and is
            // compared in the default branch. A failed registration gives 0, which is also
            // WM_NULL, the message posted after each menu; hence the test for 0 there.
            taskbarCreated_ = RegisterWindowMessageA("TaskbarCreated");
            return 0;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam));
            return 0;
        case kPhonesRequested:
            OnPhonesRequested(wParam != 0);
            return 0;
        case kIconNotification:
            OnIconNotification(lParam);
            return 0;
        case WM_TIMER:
            OnTimer(wParam);
            return 0;
        case WM_CLOSE:
            DestroyWindow(window_);
            return 0;
        case WM_ENDSESSION:
            // NOTE: after this returns, Windows ends the process at log-off
            // without WM_DESTROY: stop serving while it waits.
            if (wParam && service_) service_->Stop();
            return 0;
        case WM_DESTROY:
            OnDestroy();
            return 0;
        default:
            // NOTE: the shell sends TaskbarCreated when Explorer starts again;
            // icons added before it are gone.
            if (message == taskbarCreated_ && taskbarCreated_ != 0) AddIcon();
            return DefWindowProcA(window_, message, wParam, lParam);
    }
}

bool TrayWindow::StartService(std::string& error)
{
    Options options;
    options.port = settings_.port;
    options.pollMs = settings_.pollMs;
    options.address = settings_.phonesOn ? "0.0.0.0" : "127.0.0.1";
    options.loopback = !settings_.phonesOn;
    // The lambda holds a copy of the handle and not this, so the server's thread touches none of
    // the object's members; PostMessageA returns without waiting for the switch.
    HWND window = window_;
    // The server's thread asks; this window's thread switches.
    auto request = [window](bool on) { PostMessageA(window, kPhonesRequested, on ? 1 : 0, 0); };
    service_ = WebService::Start(options, request, error);
    return service_ != nullptr;
}

void TrayWindow::OnCommand(WORD command)
{
    // The menu greys these commands out when there is no service, but WM_COMMAND and a
    // double-click arrive without the menu. The cases that use service_ rely on this test.
    if (!service_ && command != kStartWithWindows && command != kQuit) return;
    switch (command) {
        case kOpenOnThisComputer:
            return OpenInBrowser(service_->LocalLink());
        case kPairPhone: {
            std::string link = service_->LocalLink();
            // Everything from the first '?' on is cut, so a link ending in "/?x" ends in "/pair".
            return OpenInBrowser(link.substr(0, link.find('?')) + "pair");
        }
        case kPhonesOnNetwork:
            return SetPhonesOn(!service_->PhonesOn());
        case kStartWithWindows:
            return ToggleStartWithWindows();
        case kQuit:
            DestroyWindow(window_);
            return;
        default:
            return;
    }
}

void TrayWindow::OnIconNotification(LPARAM lParam)
{
    switch (LOWORD(lParam)) {
        case WM_LBUTTONDBLCLK:
            return OnCommand(kOpenOnThisComputer);
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
            return ShowMenu();
        default:
            return;
    }
}

void TrayWindow::OnPhonesRequested(bool on)
{
    // Setting a timer that is already running restarts it: with requests at 0 and 300 ms the
    // switch comes at about 800 ms, with the last value asked for.
    requestedPhones_ = on;
    SetTimer(window_, kRequestedSwitchTimer, kRequestedSwitchAfterMs, NULL);
}

void TrayWindow::OnTimer(UINT_PTR timer)
{
    if (timer == kRequestedSwitchTimer) {
        // Windows timers repeat, so this one is stopped to switch only once.
        KillTimer(window_, kRequestedSwitchTimer);
        return SetPhonesOn(requestedPhones_);
    }
    UpdateTooltip();
}

void TrayWindow::OnDestroy()
{
    KillTimer(window_, kTooltipTimer);
    KillTimer(window_, kRequestedSwitchTimer);
    // The icon of an ended program can otherwise linger in the notification area until the mouse
    // passes over it.
    shell_.RemoveIcon(window_);
    if (service_) service_->Stop();
    PostQuitMessage(0);
}

void TrayWindow::ShowMenu()
{
    std::vector<MenuEntry> entries;
    for (const MenuItem& item : kMenu) {
        MenuEntry entry{item.command, item.text};
        // Both ticks are read anew each time the menu opens, so a switch made from the pairing
        // page shows here too.
        entry.checked = (item.command == kPhonesOnNetwork && service_ && service_->PhonesOn()) ||
                        (item.command == kStartWithWindows && StartsWithWindows());
        entry.enabled = service_ || item.command == kStartWithWindows || item.command == kQuit;
        entry.separatorBefore = item.command == kQuit;
        entries.push_back(entry);
    }
    if (WORD chosen = shell_.ShowMenu(window_, entries, kOpenOnThisComputer)) OnCommand(chosen);
}

void TrayWindow::SetPhonesOn(bool on)
{
    if (service_->PhonesOn() == on) return;
    std::string error;
    if (!service_->SetPhonesOn(on, error)) {
        Report("Phones cannot be switched " + std::string(on ? "on" : "off") + ": " + error);
        return;
    }
    // Changed only after the service has switched, so a refused switch leaves the settings alone.
    // When saving fails, that is reported and the switch stays in force for this run.
    settings_.phonesOn = on;
    if (!SaveSettings(folder_ + L"\\settings.json", settings_, error)) Report(error);
    UpdateTooltip();
}

void TrayWindow::ToggleStartWithWindows()
{
    std::string error;
    if (!SetStartWithWindows(!StartsWithWindows(), error)) Report(error);
}

void TrayWindow::OpenInBrowser(const std::string& link)
{
    shell_.OpenInBrowser(FromUtf8(link));
}

void TrayWindow::AddIcon()
{
    tooltip_ = CurrentTooltip();
    // No tray (no shell yet): TaskbarCreated adds it later.
    shell_.AddIcon(window_, tooltip_);
}

std::wstring TrayWindow::CurrentTooltip() const
{
    if (!service_) return Shorten(L"Zentrel Remote Web: " + FromUtf8(failure_), kTooltipCharacters);
    return TooltipText(service_->Latest()->state, service_->PhonesOn());
}

void TrayWindow::UpdateTooltip()
{
    std::wstring text = CurrentTooltip();
    // The timer fires every second; the shell is called only when the text has changed.
    if (text == tooltip_) return;
    tooltip_ = text;
    shell_.SetTooltip(window_, tooltip_);
}

void TrayWindow::Report(const std::string& text)
{
    // The log comes first and does not depend on the icon, so the text can be kept even when no
    // balloon can show.
    AppendToLog(folder_ + kLogName, text);
    shell_.ShowBalloon(window_, FromUtf8(text));
}

}  // namespace zentrel::web::tray
