#include "tools/endpoint/endpoint.h"

#include "protocol/remote_messages.h"

namespace zentrel {

namespace {

// The file name after the last separator of a full path.
std::wstring FileNameOf(const std::wstring& path)
{
    size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

std::wstring ExecutableNameOf(DWORD processId)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == NULL) return L"";
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    // NOTE: a path longer than MAX_PATH fails with ERROR_INSUFFICIENT_BUFFER
    // and reports no length; the limit of extended paths always fits.
    if (!QueryFullProcessImageNameW(process, 0, &path[0], &length)) {
        path.assign(32768, L'\0');
        length = static_cast<DWORD>(path.size());
        if (!QueryFullProcessImageNameW(process, 0, &path[0], &length)) length = 0;
    }
    CloseHandle(process);
    path.resize(length);
    return FileNameOf(path);
}

Player DescribePlayer(HWND window)
{
    Player player;
    player.window = window;
    GetWindowThreadProcessId(window, &player.processId);
    player.executableName = ExecutableNameOf(player.processId);
    return player;
}

bool IsEndpointWindow(HWND window)
{
    char className[sizeof(ENDPOINT_CLASS_NAME) + 1] = "";
    // A longer class name is cut to the buffer and then differs too.
    GetClassNameA(window, className, sizeof(className));
    return lstrcmpA(className, ENDPOINT_CLASS_NAME) == 0;
}

BOOL CALLBACK CollectEndpointWindow(HWND window, LPARAM players)
{
    if (IsEndpointWindow(window)) {
        reinterpret_cast<std::vector<Player>*>(players)->push_back(DescribePlayer(window));
    }
    return TRUE;
}

bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool IsDecimal(const std::wstring& text)
{
    if (text.empty()) return false;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
    }
    return true;
}

// What is left of a time limit that began at start; at least 1 ms, so that a
// lock taken at the last moment still gets one try at the answer.
UINT RemainingOf(UINT timeoutMs, ULONGLONG start)
{
    ULONGLONG spent = GetTickCount64() - start;
    return spent >= timeoutMs ? 1 : static_cast<UINT>(timeoutMs - spent);
}

}  // namespace

std::vector<Player> FindAllPlayers()
{
    std::vector<Player> players;
    EnumWindows(CollectEndpointWindow, reinterpret_cast<LPARAM>(&players));
    return players;
}

std::optional<Player> FindDefaultPlayer()
{
    HWND window = FindWindowA(ENDPOINT_CLASS_NAME, NULL);
    if (window == NULL) return std::nullopt;
    return DescribePlayer(window);
}

std::wstring PlayerNameOf(const Player& player)
{
    std::wstring name = player.executableName;
    const std::wstring suffix = L".exe";
    if (name.size() > suffix.size() &&
        EqualIgnoringCase(name.substr(name.size() - suffix.size()), suffix)) {
        name.resize(name.size() - suffix.size());
    }
    return name;
}

std::wstring PlayerInstanceOf(const Player& player)
{
    std::wstring name = PlayerNameOf(player);
    return (name.empty() ? L"" : name + L".") + L"instance" + std::to_wstring(player.processId);
}

bool PlayerMatches(const Player& player, const std::wstring& selector)
{
    if (IsDecimal(selector)) {
        // Ten digits hold every 32-bit process id; more name none.
        return selector.size() <= 10 && std::stoull(selector) == player.processId;
    }
    if (EqualIgnoringCase(PlayerInstanceOf(player), selector)) return true;
    const std::wstring& name = player.executableName;
    if (name.empty()) return false;
    return EqualIgnoringCase(name, selector) || EqualIgnoringCase(PlayerNameOf(player), selector);
}

std::string TitleMutexName(HWND window)
{
    // NOTE: window handles are 32-bit values even in 64-bit processes (the
    // upper half is the sign extension), so every controller names the same
    // mutex whatever its bitness.
    char name[sizeof(TITLE_MUTEX_PREFIX) + 16];
    wsprintfA(name, "%s_%08lX", TITLE_MUTEX_PREFIX,
              static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(window) & 0xFFFFFFFFul));
    return name;
}

SendResult SendToEndpoint(HWND window, UINT message, WPARAM wParam, UINT timeoutMs)
{
    // NOTE: no SMTO_ABORTIFHUNG: it gives up at once, whatever the time
    // limit, on a player that has not served its windows for about 5 s, so a
    // player that stalls for a few seconds could never be waited out.
    // SMTO_ERRORONEXIT gives up when the player's thread ends while we wait.
    DWORD_PTR result = 0;
    SendResult sent;
    if (SendMessageTimeoutW(window, message, wParam, 0, SMTO_NORMAL | SMTO_ERRORONEXIT, timeoutMs,
                            &result) != 0) {
        sent.status = SendStatus::Answered;
        sent.value = static_cast<LRESULT>(result);
        return sent;
    }
    DWORD error = GetLastError();
    if (!IsWindow(window)) {
        sent.status = SendStatus::WindowGone;
    } else if (error == ERROR_ACCESS_DENIED) {
        // NOTE: Windows drops messages to a process of higher integrity
        // level (a player run as administrator) and says only this.
        sent.status = SendStatus::AccessDenied;
    } else {
        sent.status = SendStatus::TimedOut;
    }
    return sent;
}

bool PlayerSeemsHung(HWND window)
{
    return IsHungAppWindow(window) != FALSE;
}

TitleLock::TitleLock(HWND window, UINT timeoutMs)
{
    mutex_ = CreateMutexA(NULL, FALSE, TitleMutexName(window).c_str());
    if (mutex_ == NULL) {
        held_ = true;
        return;
    }
    // WAIT_ABANDONED: a controller ended while it held the mutex; it is ours now.
    DWORD waited = WaitForSingleObject(mutex_, timeoutMs);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        held_ = true;
    } else if (waited == WAIT_FAILED) {
        // Not ours, so nothing to release: go on as without the mutex.
        CloseHandle(mutex_);
        mutex_ = NULL;
        held_ = true;
    }
}

TitleLock::~TitleLock()
{
    if (mutex_ == NULL) return;
    if (held_) ReleaseMutex(mutex_);
    CloseHandle(mutex_);
}

std::wstring ReadTitle(HWND window)
{
    // NOTE: GetWindowTextW on another process's window reads the stored
    // title without sending it a message, so it cannot hang; it only cuts
    // the text to the buffer, so the buffer grows until the text fits.
    std::wstring buffer(512, L'\0');
    for (;;) {
        int length = GetWindowTextW(window, &buffer[0], static_cast<int>(buffer.size()));
        if (length < static_cast<int>(buffer.size()) - 1 || buffer.size() >= (1u << 20)) {
            buffer.resize(length > 0 ? length : 0);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

TextResult SendThenReadTitle(HWND window, UINT message, WPARAM wParam, UINT timeoutMs)
{
    TextResult text;
    ULONGLONG start = GetTickCount64();
    TitleLock lock(window, timeoutMs);
    if (!lock.Held()) {
        text.lockTimedOut = true;
        return text;
    }
    SendResult sent = SendToEndpoint(window, message, wParam, RemainingOf(timeoutMs, start));
    text.status = sent.status;
    text.value = sent.value;
    if (sent.status == SendStatus::Answered) text.title = ReadTitle(window);
    return text;
}

TextResult RequestText(HWND window, UINT message, UINT timeoutMs)
{
    TextResult text;
    ULONGLONG start = GetTickCount64();
    TitleLock lock(window, timeoutMs);
    if (!lock.Held()) {
        text.lockTimedOut = true;
        return text;
    }
    SendResult sent = SendToEndpoint(window, message, 0, RemainingOf(timeoutMs, start));
    text.status = sent.status;
    text.value = sent.value;
    // A result of 0 leaves an older reply in the title: it is not an answer.
    if (sent.status == SendStatus::Answered && sent.value == 1) text.title = ReadTitle(window);
    return text;
}

TextResult RequestEntryTitle(HWND window, int index, UINT timeoutMs)
{
    return SendThenReadTitle(window, MR_PL_ENTRY_TITLE, static_cast<WPARAM>(index), timeoutMs);
}

std::string ToUtf8(const std::wstring& text)
{
    if (text.empty()) return std::string();
    int size = static_cast<int>(text.size());
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, NULL, 0, NULL, NULL);
    std::string utf8(length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &utf8[0], length, NULL, NULL);
    return utf8;
}

std::wstring FromUtf8(const std::string& text)
{
    if (text.empty()) return std::wstring();
    int size = static_cast<int>(text.size());
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, NULL, 0);
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], length);
    return wide;
}

}  // namespace zentrel
