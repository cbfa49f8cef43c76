// The endpoint window: a hidden top-level window that controllers find by
// its class name. It must be top-level, not message-only, or FindWindowA
// would not see it.
#include "plugin/plugin.h"
#include "protocol/remote_messages.h"
#include "remote/window_proc.h"

// Written by init, read by quit; null when creation failed.
static HWND endpointWindow = NULL;

static void RegisterEndpointClass(HINSTANCE instance)
{
    WNDCLASSA existing;
    if (GetClassInfoA(instance, ENDPOINT_CLASS_NAME, &existing)) return;

    WNDCLASSA endpointClass;
    endpointClass.style = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;
    endpointClass.lpfnWndProc = EndpointWindowProc;
    endpointClass.cbClsExtra = 0;
    endpointClass.cbWndExtra = 0;
    endpointClass.hInstance = instance;
    endpointClass.hIcon = NULL;
    endpointClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
    endpointClass.hbrBackground = NULL;
    endpointClass.lpszMenuName = NULL;
    endpointClass.lpszClassName = ENDPOINT_CLASS_NAME;
    RegisterClassA(&endpointClass);
}

void CreateEndpointWindow(HINSTANCE instance)
{
    RegisterEndpointClass(instance);
    endpointWindow = CreateWindowExA(0,                    // extended style
                                     ENDPOINT_CLASS_NAME,  // class name
                                     "",                   // title, empty until a reply
                                     WS_OVERLAPPED,        // style: never visible
                                     0, 0, 0, 0,           // x, y, width, height
                                     NULL,                 // parent: top-level, no owner
                                     NULL,                 // menu
                                     instance,             // instance
                                     NULL);                // creation data
}

void DestroyEndpointWindow()
{
    DestroyWindow(endpointWindow);
}
