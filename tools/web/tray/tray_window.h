// The tray program's one window: hidden, of the class the installer looks
// for, owner of the tray icon and of the web service. Its procedure reads
// as the list of what it takes; each message goes to one routine.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "tools/web/tray/settings.h"
#include "tools/web/service/web_service.h"

namespace zentrel::web::tray {

class TrayWindow {
  public:
    // The window and the service; settings as loaded (report shown once
    // the icon is up). Exit code 0 after WM_CLOSE or Quit; 2 when the
    // window cannot be made.
    static int Run(HINSTANCE instance, const std::wstring& folder, const LoadedSettings& loaded);

  private:
    TrayWindow(HINSTANCE instance, std::wstring folder, TraySettings settings);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

    bool StartService(std::string& error);
    void OnCommand(WORD command);
    void OnIconNotification(LPARAM lParam);
    void OnPhonesRequested(bool on);
    void OnTimer(UINT_PTR timer);
    void OnDestroy();
    void ShowMenu();
    void SetPhonesOn(bool on);
    void ToggleStartWithWindows();
    void OpenInBrowser(const std::string& link);
    void AddIcon();
    void UpdateTooltip();
    std::wstring CurrentTooltip() const;
    // Tells the user in a balloon, and keeps it in the log beside the
    // settings (a program without a console has nowhere else to say it).
    void Report(const std::string& text);

    HINSTANCE instance_;
    std::wstring folder_;
    TraySettings settings_;
    HWND window_ = NULL;
    UINT taskbarCreated_ = 0;
    std::wstring tooltip_;
    bool requestedPhones_ = false;         // by the pairing page, made on a timer
    std::unique_ptr<WebService> service_;  // none when it could not start
    std::string failure_;                  // why, then
};

}  // namespace zentrel::web::tray
