// Sends one remote message to the endpoint window from this separate
// process, as a controller does, and prints the result as a signed number.
//
//   remote_send MESSAGE [WPARAM]
//
// Numbers are decimal, or hexadecimal with 0x. Exit code 2 for bad
// arguments, 3 when no endpoint window exists.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "protocol/remote_messages.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) return 2;
    UINT message = static_cast<UINT>(std::strtoul(argv[1], nullptr, 0));
    WPARAM wParam = argc == 3 ? static_cast<WPARAM>(std::strtoul(argv[2], nullptr, 0)) : 0;
    HWND endpoint = FindWindowA(ENDPOINT_CLASS_NAME, NULL);
    if (endpoint == NULL) return 3;
    LRESULT result = SendMessageA(endpoint, message, wParam, 0);
    std::printf("%ld\n", static_cast<long>(result));
    return 0;
}
