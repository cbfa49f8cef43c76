/* now_playing.c: a complete controller of the Zentrel remote plug-in in C.
 *
 * Prints the player's play state and the current entry's playlist title,
 * e.g. "Playing: The Lantern Quartet - Harbour Lights", as UTF-8. Exit code
 * 0 when done, 3 when no player runs or its window closed before it
 * answered, 4 when the player did not answer in time or another controller
 * kept the title lock.
 *
 * Build: cl now_playing.c user32.lib
 *    or: i686-w64-mingw32-gcc -o now_playing.exe now_playing.c
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#define MR_IS_PLAYING (WM_USER + 200)
#define MR_TEXT_NOW_PLAYING (WM_USER + 300)
#define MR_POSITION_SECONDS (WM_USER + 403)

/* The time limit for the lock and the answer together, in milliseconds. */
#define TIME_LIMIT_MS 3000

/* Sends one message; FALSE when no answer came within timeoutMs. */
static BOOL Send(HWND endpoint, UINT message, DWORD timeoutMs, LRESULT *result)
{
    DWORD_PTR answer = 0;
    /* No SMTO_ABORTIFHUNG: it gives up at once on a player that has not
       served its windows for about 5 s, whatever the time limit. */
    if (!SendMessageTimeoutW(endpoint, message, 0, 0, SMTO_NORMAL | SMTO_ERRORONEXIT, timeoutMs,
                             &answer)) {
        return FALSE;
    }
    *result = (LRESULT)(int)answer; /* results are signed 32-bit numbers */
    return TRUE;
}

/* After a failed request: a window that has gone closed mid-request (the
   player exited), which is not a timeout. Returns the exit code. */
static int Unanswered(HWND endpoint, const char *timedOut)
{
    if (!IsWindow(endpoint)) {
        fprintf(stderr, "the player closed before it answered\n");
        return 3;
    }
    fprintf(stderr, "%s\n", timedOut);
    return 4;
}

/* The endpoint window's whole title; the caller frees it. GetWindowTextW
   cuts the text to the buffer: a length of the buffer's size minus 1 may be
   a cut text, so the buffer grows until the text is shorter. */
static wchar_t *ReadTitle(HWND endpoint)
{
    int size = 256;
    for (;;) {
        wchar_t *text = (wchar_t *)malloc(size * sizeof(wchar_t));
        int length;
        if (text == NULL) return NULL;
        length = GetWindowTextW(endpoint, text, size);
        if (length < size - 1) {
            text[length > 0 ? length : 0] = L'\0';
            return text;
        }
        free(text);
        size *= 2;
    }
}

/* Sends a text request and reads its answer under the endpoint window's
   title lock. Returns the title (NULL when the request has no answer) and
   sets *failed when the lock or the answer did not come in time. */
static wchar_t *RequestText(HWND endpoint, UINT message, BOOL *failed)
{
    char lockName[64];
    HANDLE lock;
    DWORD start = GetTickCount();
    DWORD waited;
    DWORD spent;
    LRESULT result = 0;
    wchar_t *title = NULL;

    /* One lock per endpoint window: the handle's low 32 bits in hex. */
    wsprintfA(lockName, "ZENTREL_MEDIA_REMOTE_TITLE_%08lX",
              (unsigned long)((ULONG_PTR)endpoint & 0xFFFFFFFFul));
    *failed = TRUE;
    lock = CreateMutexA(NULL, FALSE, lockName);
    if (lock == NULL) return NULL;
    waited = WaitForSingleObject(lock, TIME_LIMIT_MS);
    /* WAIT_ABANDONED: the last holder ended without releasing it; the lock
       is ours now, and the title holds nothing we asked for. */
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(lock);
        return NULL;
    }
    spent = GetTickCount() - start;
    if (Send(endpoint, message, spent < TIME_LIMIT_MS ? TIME_LIMIT_MS - spent : 1, &result)) {
        *failed = FALSE;
        /* After 0 the title may be an older answer. */
        if (result == 1) title = ReadTitle(endpoint);
    }
    ReleaseMutex(lock); /* on the thread that took it */
    CloseHandle(lock);
    return title;
}

int main(void)
{
    HWND endpoint = FindWindowA("ZENTREL_MEDIA_REMOTE", NULL);
    LRESULT playing = 0;
    LRESULT position = 0;
    const char *state;
    wchar_t *title;
    BOOL failed = FALSE;
    char *utf8 = NULL;
    int size;

    if (endpoint == NULL) {
        fprintf(stderr, "no player with the remote plug-in is running\n");
        return 3;
    }
    if (!Send(endpoint, MR_IS_PLAYING, TIME_LIMIT_MS, &playing) ||
        !Send(endpoint, MR_POSITION_SECONDS, TIME_LIMIT_MS, &position)) {
        return Unanswered(endpoint, "the player did not answer in time");
    }
    /* No paused answer: not playing past 0:00 is paused, at 0:00 stopped. */
    state = playing == 1 ? "Playing" : position > 0 ? "Paused" : "Stopped";

    title = RequestText(endpoint, MR_TEXT_NOW_PLAYING, &failed);
    if (failed) {
        return Unanswered(endpoint, "no answer in time, or another controller kept the title lock");
    }
    if (title != NULL) {
        size = WideCharToMultiByte(CP_UTF8, 0, title, -1, NULL, 0, NULL, NULL);
        utf8 = (char *)malloc(size > 0 ? size : 1);
        if (utf8 != NULL && WideCharToMultiByte(CP_UTF8, 0, title, -1, utf8, size, NULL, NULL) == 0) {
            utf8[0] = '\0';
        }
        free(title);
    }
    printf("%s: %s\n", state, utf8 != NULL ? utf8 : "");
    free(utf8);
    return 0;
}
