// zentrel-web-tray.exe: zentrel-web for people who never open a console.
// It keeps one hidden window of the class below, so that the installer and
// the uninstaller can find a running one and close it (WM_CLOSE).
#include <windows.h>

namespace {

const char kWindowClass[] = "ZentrelRemoteWebTray";

LRESULT CALLBACK TrayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = TrayWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassA(&windowClass)) return 2;
    HWND window = CreateWindowExA(0, kWindowClass, "Zentrel Remote Web", 0, 0, 0, 0, 0, NULL, NULL,
                                  instance, NULL);
    if (window == NULL) return 2;

    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
