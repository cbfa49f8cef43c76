// Prints the endpoint window's title, read from this separate process with
// GetWindowTextA, as a controller reads a title reply. Exit code 3 when no
// endpoint window exists.
#include <windows.h>

#include <cstdio>

#include "protocol/remote_messages.h"

int main()
{
    HWND endpoint = FindWindowA(ENDPOINT_CLASS_NAME, NULL);
    if (endpoint == NULL) return 3;
    char title[1024] = "";
    GetWindowTextA(endpoint, title, sizeof(title));
    std::printf("%s", title);
    return 0;
}
