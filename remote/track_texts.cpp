// Texts about the current entry, answered as the endpoint window's title.
// A result of 1 says the title now holds the answer to this request; after a
// 0 it may still hold an earlier reply.
#include "host/player_api.h"
#include "remote/handlers.h"

#include <shlwapi.h>

static const char ALBUM_PICTURE_SUFFIX[] = ".jpg";
static const char FOLDER_PICTURE_NAME[] = "folder.jpg";

// The file name of the current entry, in the player's memory, or NULL.
static const char* CurrentFileName()
{
    WPARAM index = SendPlayerRequest(IPC_GETLISTPOS, 0);
    return reinterpret_cast<const char*>(SendPlayerRequest(IPC_GETPLAYLISTFILE, index));
}

// Asks the player for one tag of a file. True when the player answered and
// the text is not empty. The buffer is empty before the request, in case
// the player answers without writing, and its last byte always ends the
// text, in case the player fills all it was offered and leaves no zero.
static bool RequestTag(const char* fileName, const char* tagName, char (&buffer)[TAG_BUFFER_SIZE])
{
    buffer[0] = '\0';
    extendedFileInfoStruct request;
    request.filename = fileName;
    request.metadata = tagName;
    request.ret = buffer;
    request.retlen = TAG_BUFFER_ANNOUNCED;
    if (SendPlayerRequest(IPC_GET_EXTENDED_FILE_INFO, (WPARAM)&request) == 0) return false;
    buffer[TAG_BUFFER_SIZE - 1] = '\0';
    return buffer[0] != '\0';
}

LRESULT ReplyNowPlaying(HWND window)
{
    WPARAM index = SendPlayerRequest(IPC_GETLISTPOS, 0);
    const char* title =
        reinterpret_cast<const char*>(SendPlayerRequest(IPC_GETPLAYLISTTITLE, index));
    if (title == NULL) {
        SetWindowTextA(window, "");
        return 0;
    }
    SetWindowTextA(window, title);
    return 1;
}

LRESULT ReplyTagText(HWND window, const char* tagName)
{
    const char* fileName = CurrentFileName();
    if (fileName == NULL) return 0;

    char tag[TAG_BUFFER_SIZE];
    if (!RequestTag(fileName, tagName, tag)) return 0;
    SetWindowTextA(window, tag);
    return 1;
}

// Minutes and seconds with no hours field: an hour and a second is 61:01.
LRESULT ReplyLengthText(HWND window)
{
    int seconds = (int)SendPlayerRequest(IPC_GETOUTPUTTIME, OUTPUTTIME_LENGTH_SECONDS);
    if (seconds < 0) seconds = 0;

    char text[100];
    wsprintfA(text, "%d:%02d", seconds / 60, seconds % 60);
    SetWindowTextA(window, text);
    return 1;
}

static bool ContainsPathSeparator(const char* text)
{
    for (; *text != '\0'; ++text) {
        if (*text == '\\' || *text == '/') return true;
    }
    return false;
}

// Joins folder, name and suffix into path. A path that would not fit in
// MAX_PATH is not built, and the picture it names counts as absent.
static bool BuildPicturePath(char (&path)[MAX_PATH], const char* folder, const char* name,
                             const char* suffix)
{
    if (lstrlenA(folder) + lstrlenA(name) + lstrlenA(suffix) >= MAX_PATH) return false;
    lstrcpyA(path, folder);
    lstrcatA(path, name);
    lstrcatA(path, suffix);
    return true;
}

static bool PictureExists(char (&path)[MAX_PATH], const char* folder, const char* name,
                          const char* suffix)
{
    return BuildPicturePath(path, folder, name, suffix) && PathFileExistsA(path);
}

// The album picture ("<album>.jpg") first, then "folder.jpg", both only in
// the folder of the current entry's file. An album text with a separator
// would reach outside that folder, so it gives no album picture.
LRESULT ReplyAlbumArt(HWND window)
{
    const char* fileName = CurrentFileName();
    if (fileName == NULL) return 0;

    // A file name that does not fit a path buffer has no folder we could
    // build on: no picture, and the title stays as it was.
    if (lstrlenA(fileName) >= MAX_PATH) return 0;
    char folder[MAX_PATH];
    lstrcpyA(folder, fileName);
    PathRemoveFileSpecA(folder);
    // A name ending in ':' is not cut at all, and PathAddBackslashA would
    // then end a folder of 259 characters one byte past the buffer. No
    // picture name fits after such a folder anyway.
    if (lstrlenA(folder) >= MAX_PATH - 1) return 0;
    PathAddBackslashA(folder);  // a drive root keeps its one backslash

    char album[TAG_BUFFER_SIZE];
    char picture[MAX_PATH];
    bool hasAlbum = RequestTag(fileName, "album", album) && !ContainsPathSeparator(album);
    if (hasAlbum && PictureExists(picture, folder, album, ALBUM_PICTURE_SUFFIX)) {
        SetWindowTextA(window, picture);
        return 1;
    }
    if (PictureExists(picture, folder, FOLDER_PICTURE_NAME, "")) {
        SetWindowTextA(window, picture);
        return 1;
    }
    return 0;
}
