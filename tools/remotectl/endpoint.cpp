#include "tools/remotectl/endpoint.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "remote/message_plan.h"

namespace {

HANDLE g_titleMutex = NULL;

void ExitNoPlayer()
{
    fprintf(stderr,
            "remotectl: no player with the remote plug-in is running (no window of class %s)\n",
            ENDPOINT_CLASS_NAME);
    exit(EXIT_NO_PLAYER);
}

// The title is one for all controllers: between a text request and the read
// of its answer, another controller's request would replace it.
void LockTitle(const Endpoint& endpoint)
{
    if (g_titleMutex == NULL) g_titleMutex = CreateMutexA(NULL, FALSE, TITLE_MUTEX_NAME);
    // Without the mutex, go on as a controller that knows nothing of it.
    if (g_titleMutex == NULL) return;
    // WAIT_ABANDONED: a controller ended while it held the mutex; it is ours now.
    if (WaitForSingleObject(g_titleMutex, endpoint.timeoutMs) == WAIT_TIMEOUT) {
        fprintf(stderr, "remotectl: another controller kept the player's title for %u ms\n",
                endpoint.timeoutMs);
        exit(EXIT_NO_ANSWER);
    }
}

void UnlockTitle()
{
    if (g_titleMutex != NULL) ReleaseMutex(g_titleMutex);
}

std::string ReadTitle(const Endpoint& endpoint)
{
    // GetWindowTextA on another process's window reads the stored title
    // without sending it a message, so it cannot hang; it only cuts the text
    // to the buffer, so grow the buffer until the text fits.
    std::vector<char> buffer(512);
    for (;;) {
        int length =
            GetWindowTextA(endpoint.window, buffer.data(), static_cast<int>(buffer.size()));
        if (length < static_cast<int>(buffer.size()) - 1 || buffer.size() >= (1u << 20)) {
            return std::string(buffer.data(), length > 0 ? length : 0);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

Endpoint ConnectToEndpoint(UINT timeoutMs)
{
    HWND window = FindWindowA(ENDPOINT_CLASS_NAME, NULL);
    if (window == NULL) ExitNoPlayer();
    return Endpoint{window, timeoutMs, false};
}

LRESULT Send(const Endpoint& endpoint, UINT message, WPARAM wParam)
{
    // NOTE: SMTO_ABORTIFHUNG gives up at once on a player that has stopped
    // serving its windows for seconds; SMTO_ERRORONEXIT when its thread ends
    // while we wait.
    DWORD_PTR result = 0;
    if (SendMessageTimeoutA(endpoint.window, message, wParam, 0,
                            SMTO_NORMAL | SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, endpoint.timeoutMs,
                            &result) != 0) {
        return static_cast<LRESULT>(result);
    }
    DWORD error = GetLastError();
    if (!IsWindow(endpoint.window)) {
        fflush(stdout);
        if (endpoint.closingEndsFollow) exit(EXIT_DONE);
        ExitNoPlayer();
    }
    // NOTE: Windows drops messages to a process of higher integrity level
    // (a player run as administrator) and says only this.
    if (error == ERROR_ACCESS_DENIED) {
        fprintf(stderr,
                "remotectl: Windows refused to deliver the message: the player runs at a higher "
                "integrity level (as administrator?) than remotectl\n");
    } else {
        fprintf(stderr, "remotectl: the player did not answer within %u ms (message %u)\n",
                endpoint.timeoutMs, message);
    }
    exit(EXIT_NO_ANSWER);
}

bool RequestText(const Endpoint& endpoint, UINT message, std::string& text)
{
    LockTitle(endpoint);
    // A result of 0 leaves an older reply in the title: it is not an answer.
    bool answered = Send(endpoint, message) == 1;
    if (answered) text = ReadTitle(endpoint);
    UnlockTitle();
    return answered;
}

std::string RequestEntryTitle(const Endpoint& endpoint, int index)
{
    LockTitle(endpoint);
    Send(endpoint, MR_PL_ENTRY_TITLE, static_cast<WPARAM>(index));
    std::string title = ReadTitle(endpoint);
    UnlockTitle();
    return title;
}

LRESULT SendThenReadTitle(const Endpoint& endpoint, UINT message, WPARAM wParam, std::string& title)
{
    LockTitle(endpoint);
    LRESULT result = Send(endpoint, message, wParam);
    title = ReadTitle(endpoint);
    UnlockTitle();
    return result;
}
