#pragma once

#include <windows.h>

// The endpoint window's procedure: answers the remote messages and hands
// every other message to DefWindowProcA.
LRESULT CALLBACK EndpointWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
