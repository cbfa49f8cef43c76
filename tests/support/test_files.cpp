/*
 * Helpers for tests that touch real files: one turns a path from the build into a Windows path,
 * one writes a whole file, and a constant holds a sample playlist. The path helper looks up Wine's
 * converter at run time, so the code also runs where that export does not exist.
 */
#include "support/test_files.h"

#include <windows.h>

#include <gtest/gtest.h>

std::string WindowsPath(std::string path)
{
    // Wine's own export; absent on Windows, where the path is already one.
    using DosFileName = WCHAR*(CDECL*)(const char*);
    auto dosFileName = reinterpret_cast<DosFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
    if (!path.empty() && path[0] == '/' && dosFileName != nullptr) {
        WCHAR* wide = dosFileName(path.c_str());
        if (wide == nullptr) return path;
        char converted[2 * MAX_PATH] = "";
        WideCharToMultiByte(CP_ACP, 0, wide, -1, converted, sizeof converted, NULL, NULL);
        // The converter allocates its result on the process heap, so it is freed there once
        // copied.
        HeapFree(GetProcessHeap(), 0, wide);
        return converted;
    }
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

void WriteTextFile(const std::string& path, const std::string& text)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    // ASSERT_NE returns from this function only; the calling test goes on unless it checks for a
    // fatal failure.
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, NULL);
    CloseHandle(file);
}

const char kTaggedPlaylist[] =
    "#EXTINF:754,Quartet - Harbour Lights\n"
    "#EXTTAG:album=Blue Hours\n"
    "#EXTTAG:artist=Quartet\n"
    "#EXTTAG:title=Harbour Lights\n"
    "#EXTTAG:genre=Jazz\n"
    "#EXTTAG:year=2019\n"
    "#EXTTAG:track=1\n"
    "#EXTRATING:4\n"
    "a\\01.mp3\n"
    "#EXTINF:59,Slow Tide\n"
    "#EXTTAG:title=Slow Tide\n"
    "b\\02.mp3\n"
    "b\\03.mp3\n";
