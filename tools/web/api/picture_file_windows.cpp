/*
 * Reads a picture through a Win32 handle: attributes and size are checked on the open handle, then
 * the version is made from them, and the bytes follow only on request.
 */
#include <windows.h>

#include <cstdio>
#include <memory>

#include "tools/web/api/picture_file.h"

namespace zentrel::web {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const
    {
        CloseHandle(handle);
    }
};

}  // namespace

bool ReadPictureFile(const std::wstring& path, std::uint64_t maxBytes, bool readBytes,
                     PictureFile& file)
{
    HANDLE raw = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (raw == INVALID_HANDLE_VALUE) return false;
    // Takes the handle only after the INVALID_HANDLE_VALUE test, so CloseHandle never gets that
    // value.
    std::unique_ptr<void, HandleCloser> owner(raw);
    BY_HANDLE_FILE_INFORMATION info;
    // A nonzero high word means 4 GiB or more, refused whatever maxBytes is; after this the low
    // word is the whole size.
    if (!GetFileInformationByHandle(raw, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || info.nFileSizeHigh != 0 ||
        info.nFileSizeLow > maxBytes) {
        return false;
    }
    char version[48];
    snprintf(version, sizeof version, "%lx-%lx%08lx", info.nFileSizeLow,
             info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    file.version = version;
    file.bytes.clear();
    if (!readBytes || info.nFileSizeLow == 0) return true;
    file.bytes.assign(info.nFileSizeLow, '\0');
    DWORD read = 0;
    // A short read counts as failure, so true with readBytes means complete bytes.
    return ReadFile(raw, &file.bytes[0], info.nFileSizeLow, &read, NULL) &&
           read == info.nFileSizeLow;
}

}  // namespace zentrel::web
