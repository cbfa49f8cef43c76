// Holds a file or a folder open until it is ended, as a running program
// holds its own .exe or a console the folder it was started in:
//   hold_path PATH
// A file is opened for reading with read sharing only (no writer, no
// deleter may open it); a folder is opened without delete sharing. Prints
// "holding" once the handle is open; exit code 2 when it cannot open it.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: hold_path PATH\n");
        return 2;
    }
    DWORD attributes = GetFileAttributesA(argv[1]);
    bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    HANDLE held = CreateFileA(argv[1],                                     // lpFileName
                              GENERIC_READ,                                // dwDesiredAccess
                              folder ? FILE_SHARE_READ | FILE_SHARE_WRITE  // dwShareMode
                                     : FILE_SHARE_READ,
                              NULL,           // lpSecurityAttributes
                              OPEN_EXISTING,  // dwCreationDisposition
                              folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL,
                              NULL);  // hTemplateFile
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_path: cannot open %s (%lu)\n", argv[1], GetLastError());
        return 2;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    // Until the test ends this process: the handle goes with it.
    Sleep(INFINITE);
    return 0;
}
