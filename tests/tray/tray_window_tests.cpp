// The tray program's window as a user meets it: the icon that is added,
// updated and removed, its tooltip and balloons, the menu's items and check
// marks, the state when the port is taken. The window runs in this process
// on a thread of its own, with a shell that records what it is asked to
// show instead of the real notification area.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/tray/free_port.h"
#include "tools/endpoint/endpoint.h"
#include "tools/web/tray/settings.h"
#include "tools/web/tray/tray_commands.h"
#include "tools/web/tray/tray_shell.h"
#include "tools/web/tray/tray_window.h"

using namespace zentrel::web::tray;

namespace {

struct ShownMenu {
    std::vector<MenuEntry> entries;
    WORD defaultCommand = 0;
};

// Keeps every call in order; a test waits for the call it needs.
class RecordingShell : public TrayShell {
  public:
    bool AddIcon(HWND window, const std::wstring& tooltip) override
    {
        Record([&] {
            window_ = window;
            calls_.push_back(L"add: " + tooltip);
        });
        return true;
    }
    void SetTooltip(HWND, const std::wstring& tooltip) override
    {
        Record([&] { calls_.push_back(L"tooltip: " + tooltip); });
    }
    void ShowBalloon(HWND, const std::wstring& text) override
    {
        Record([&] { calls_.push_back(L"balloon: " + text); });
    }
    void RemoveIcon(HWND) override
    {
        Record([&] { calls_.push_back(L"remove"); });
    }
    WORD ShowMenu(HWND, const std::vector<MenuEntry>& entries, WORD defaultCommand) override
    {
        WORD choice = 0;
        Record([&] {
            calls_.push_back(L"menu");
            menus_.push_back({entries, defaultCommand});
            choice = nextChoice_;
            nextChoice_ = 0;
        });
        return choice;
    }
    void OpenInBrowser(const std::wstring& link) override
    {
        Record([&] { calls_.push_back(L"open: " + link); });
    }

    // The menu's next ShowMenu returns command, as a user's click would.
    void ChooseNext(WORD command)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nextChoice_ = command;
    }

    // Waits until a call begins with prefix, at most 30 s; returns it, or
    // "" when none came.
    std::wstring WaitForCall(const std::wstring& prefix, size_t from = 0)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        std::wstring found;
        changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            for (size_t i = from; i < calls_.size(); ++i) {
                if (calls_[i].rfind(prefix, 0) == 0) {
                    found = calls_[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    size_t CallCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }
    std::vector<std::wstring> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    ShownMenu LastMenu()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return menus_.empty() ? ShownMenu() : menus_.back();
    }
    HWND Window()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return window_;
    }

  private:
    void Record(const std::function<void()>& change)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::wstring> calls_;
    std::vector<ShownMenu> menus_;
    WORD nextChoice_ = 0;
    HWND window_ = NULL;
};

class TrayWindowShell : public testing::Test {
  protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        folder = std::string(temp) + "zentrel-tray-window-" +
                 std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
        CreateDirectoryA(folder.c_str(), NULL);
        char saved[MAX_PATH] = "";
        if (GetEnvironmentVariableA("LOCALAPPDATA", saved, MAX_PATH) > 0) savedLocal = saved;
        SetEnvironmentVariableA("LOCALAPPDATA", folder.c_str());
    }

    void TearDown() override
    {
        if (runner.joinable()) {
            PostMessageA(shell.Window(), WM_CLOSE, 0, 0);
            runner.join();
        }
        SetEnvironmentVariableA("LOCALAPPDATA", savedLocal.empty() ? nullptr : savedLocal.c_str());
        for (const char* name : {"\\settings.json", "\\settings.json.new", "\\zentrel-web-tray.log",
                                 "\\Zentrel Remote\\web-token.txt"}) {
            DeleteFileA((folder + name).c_str());
        }
        RemoveDirectoryA((folder + "\\Zentrel Remote").c_str());
        RemoveDirectoryA(folder.c_str());
        WSACleanup();
    }

    // Runs the window on its own thread; returns once its icon is up, which
    // is after the service started or failed to.
    void Start(unsigned short servedPort, const std::optional<std::string>& report = {})
    {
        port = servedPort;
        LoadedSettings loaded;
        loaded.settings.port = port;
        loaded.settings.pollMs = 100;
        loaded.report = report;
        runner = std::thread([this, loaded] {
            exitCode =
                TrayWindow::Run(GetModuleHandleA(NULL), zentrel::FromUtf8(folder), loaded, shell);
        });
        ASSERT_NE(shell.WaitForCall(L"add: "), L"") << "the icon was never added";
    }

    // Sent, not posted: when it returns the window has handled it.
    void Send(UINT message, WPARAM wParam, LPARAM lParam)
    {
        DWORD_PTR ignored = 0;
        ASSERT_NE(SendMessageTimeoutA(shell.Window(), message, wParam, lParam, SMTO_NORMAL, 30000,
                                      &ignored),
                  0);
    }

    int Stop()
    {
        PostMessageA(shell.Window(), WM_CLOSE, 0, 0);
        runner.join();
        return exitCode;
    }

    RecordingShell shell;
    std::string folder;
    std::string savedLocal;
    unsigned short port = 0;
    std::thread runner;
    int exitCode = -1;
};

TEST_F(TrayWindowShell, TheIconIsAddedWithItsTooltipUpdatedAndRemovedAtQuit)
{
    ASSERT_NO_FATAL_FAILURE(Start(FreePort()));
    std::wstring added = shell.WaitForCall(L"add: ");
    EXPECT_NE(added.find(L"Zentrel Remote Web"), std::wstring::npos) << added;

    // Phones on changes what the tooltip says, at once.
    size_t before = shell.CallCount();
    ASSERT_NO_FATAL_FAILURE(Send(WM_COMMAND, MAKEWPARAM(kPhonesOnNetwork, 0), 0));
    std::wstring updated = shell.WaitForCall(L"tooltip: ", before);
    ASSERT_NE(updated, L"");
    EXPECT_NE(updated.substr(9), added.substr(5));

    // The shell's restart (TaskbarCreated) adds the icon again.
    before = shell.CallCount();
    ASSERT_NO_FATAL_FAILURE(Send(RegisterWindowMessageA("TaskbarCreated"), 0, 0));
    EXPECT_NE(shell.WaitForCall(L"add: ", before), L"");

    before = shell.CallCount();
    EXPECT_EQ(Stop(), 0);
    std::vector<std::wstring> calls = shell.Calls();
    ASSERT_GT(calls.size(), before);
    EXPECT_EQ(calls.back(), L"remove");
}

TEST_F(TrayWindowShell, TheMenuShowsItsItemsWithTheirChecksAndCarriesOutTheChoice)
{
    ASSERT_NO_FATAL_FAILURE(Start(FreePort()));
    struct Expected {
        WORD command;
        const wchar_t* text;
    };
    const Expected items[] = {
        {kOpenOnThisComputer, L"&Open on this computer"},
        {kPairPhone, L"&Pair a phone\x2026"},
        {kPhonesOnNetwork, L"P&hones on this network"},
        {kStartWithWindows, L"Start with &Windows"},
        {kQuit, L"&Quit"},
    };

    // A right click shows the menu; the user ticks "Phones on this network".
    shell.ChooseNext(kPhonesOnNetwork);
    ASSERT_NO_FATAL_FAILURE(Send(kIconNotification, 0, WM_RBUTTONUP));
    ShownMenu first = shell.LastMenu();
    ASSERT_EQ(first.entries.size(), std::size(items));
    EXPECT_EQ(first.defaultCommand, kOpenOnThisComputer);
    for (size_t i = 0; i < std::size(items); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(first.entries[i].command, items[i].command);
        EXPECT_EQ(first.entries[i].text, items[i].text);
        EXPECT_TRUE(first.entries[i].enabled);
        EXPECT_EQ(first.entries[i].separatorBefore, items[i].command == kQuit);
    }
    EXPECT_FALSE(first.entries[2].checked);

    // The next menu shows the choice taken: phones are on, ticked.
    ASSERT_NO_FATAL_FAILURE(Send(kIconNotification, 0, WM_CONTEXTMENU));
    EXPECT_TRUE(shell.LastMenu().entries[2].checked);

    // A double click, and a second start's hand-over, open the page here.
    size_t before = shell.CallCount();
    ASSERT_NO_FATAL_FAILURE(Send(kIconNotification, 0, WM_LBUTTONDBLCLK));
    ASSERT_NO_FATAL_FAILURE(Send(WM_COMMAND, MAKEWPARAM(kOpenOnThisComputer, 0), 0));
    std::vector<std::wstring> calls = shell.Calls();
    std::wstring link = L"open: http://127.0.0.1:" + std::to_wstring(port) + L"/";
    int opened = 0;
    for (size_t i = before; i < calls.size(); ++i) {
        if (calls[i].rfind(link, 0) == 0) ++opened;
    }
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(Stop(), 0);
}

TEST_F(TrayWindowShell, APortInUseIsShownAndOnlyStartWithWindowsAndQuitStayUsable)
{
    SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    int size = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);

    ASSERT_NO_FATAL_FAILURE(Start(ntohs(address.sin_port), "The settings were damaged."));
    std::wstring added = shell.WaitForCall(L"add: ");
    EXPECT_NE(added.find(L"not serving"), std::wstring::npos) << added;
    // The settings report first, then why it does not serve; both in the log.
    std::wstring report = shell.WaitForCall(L"balloon: ");
    EXPECT_EQ(report, L"balloon: The settings were damaged.");
    EXPECT_NE(shell.WaitForCall(L"balloon: Zentrel Remote Web is not serving"), L"");

    ASSERT_NO_FATAL_FAILURE(Send(kIconNotification, 0, WM_RBUTTONUP));
    for (const MenuEntry& entry : shell.LastMenu().entries) {
        SCOPED_TRACE(entry.command);
        EXPECT_EQ(entry.enabled, entry.command == kStartWithWindows || entry.command == kQuit);
    }
    // The menu's commands that need the service do nothing.
    size_t before = shell.CallCount();
    ASSERT_NO_FATAL_FAILURE(Send(WM_COMMAND, MAKEWPARAM(kOpenOnThisComputer, 0), 0));
    EXPECT_EQ(shell.CallCount(), before);
    EXPECT_EQ(Stop(), 0);
    closesocket(holder);
}

}  // namespace
