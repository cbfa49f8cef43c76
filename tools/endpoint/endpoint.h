// What every controller of the project shares: finding the plug-in's
// endpoint windows (one per running player), sending them messages with a
// time limit, and reading text answers from the title as Unicode under the
// title lock, so that controllers never read each other's answers.
//
// Nothing here prints or exits: each program decides how to report a
// failure.
#pragma once

#include <windows.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "protocol/seek_limit.h"

namespace zentrel {

// The title lock of one endpoint window is the named mutex of this prefix
// followed by the window handle's low 32 bits as 8 upper-case hexadecimal
// digits ("ZENTREL_MEDIA_REMOTE_TITLE_0001006C"). Held by a controller from a
// text request to the read of its answer. Every controller of the project
// takes it; others may join by the same name. The prefix alone was the one
// lock for every player in earlier releases; nothing takes it now.
#define TITLE_MUTEX_PREFIX "ZENTREL_MEDIA_REMOTE_TITLE"

// The name of the title lock of this endpoint window.
std::string TitleMutexName(HWND window);

// One endpoint window and the player process that owns it.
struct Player {
    HWND window = NULL;
    DWORD processId = 0;
    // The executable's file name without its folder ("winamp.exe"); empty
    // when the process cannot be asked.
    std::wstring executableName;
};

// Every endpoint window on this desktop, in the order EnumWindows gives.
std::vector<Player> FindAllPlayers();

// The endpoint window FindWindowA finds: the default when the user names
// no player.
std::optional<Player> FindDefaultPlayer();

// The player's name as the controllers show it: the executable's file name
// without ".exe" ("winamp"); empty when the process cannot be asked.
std::wstring PlayerNameOf(const Player& player);

// The name that tells this player from every other running one:
// "winamp.instance1448" (the name, ".instance" and the process id), or
// "instance1448" when the name is unknown.
std::wstring PlayerInstanceOf(const Player& player);

// True when a --player selector names this player: a decimal process id,
// the executable's file name, case-insensitive, with or without ".exe", or
// that name followed by ".instance" and the player's process id (what
// PlayerInstanceOf gives).
bool PlayerMatches(const Player& player, const std::wstring& selector);

enum class SendStatus {
    Answered,      // value holds the message's result
    WindowGone,    // the endpoint window no longer exists
    AccessDenied,  // Windows refused delivery: the player runs at a higher integrity level
    TimedOut,      // no answer within the time limit
};

struct SendResult {
    SendStatus status = SendStatus::TimedOut;
    LRESULT value = 0;
};

// Sends one message and waits at most timeoutMs for its result, also for a
// player that Windows takes for hung (one that has not served its windows
// for about 5 s): a player that stalls and recovers within the limit
// answers.
SendResult SendToEndpoint(HWND window, UINT message, WPARAM wParam, UINT timeoutMs);

// True when Windows takes the player for hung: its thread has not served its
// windows for about 5 s. Said after a timeout, to tell a stalled player from
// a slow one.
bool PlayerSeemsHung(HWND window);

// The title lock of one endpoint window, held for the object's lifetime once
// acquired. A named mutex, so the thread that acquires it must release it:
// keep the lock on one thread.
class TitleLock {
  public:
    // Waits at most timeoutMs. A lock abandoned by a controller that ended
    // while holding it is taken over.
    TitleLock(HWND window, UINT timeoutMs);
    ~TitleLock();
    TitleLock(const TitleLock&) = delete;
    TitleLock& operator=(const TitleLock&) = delete;

    // False when another controller held it for the whole wait. True also
    // when the mutex could not be made: then we go on as a controller that
    // knows nothing of it.
    bool Held() const
    {
        return held_;
    }

  private:
    HANDLE mutex_ = NULL;
    bool held_ = false;
};

// Reads the endpoint window's title, whole, as Unicode. The window holds its
// title as UTF-16 (converted from the player's ANSI code page when the
// plug-in set it), so this loses nothing that GetWindowTextA would keep.
std::wstring ReadTitle(HWND window);

// A title request: the lock, the message, and the title read after it. The
// wait for the lock and the wait for the answer together take at most the
// time limit.
struct TextResult {
    SendStatus status = SendStatus::TimedOut;
    bool lockTimedOut = false;  // another controller kept the title lock
    LRESULT value = 0;          // the message's result
    std::wstring title;         // the title after the message (see the functions below)
};

// Sends a text request of the MR_TEXT_* group: the title is read only when
// the result is 1 (a result of 0 leaves an older reply in the title).
TextResult RequestText(HWND window, UINT message, UINT timeoutMs);

// Sends MR_PL_ENTRY_TITLE, which always writes the title (empty when the
// entry has none) and answers 0, and reads the title.
TextResult RequestEntryTitle(HWND window, int index, UINT timeoutMs);

// Sends any message under the lock and reads the title after it, whatever
// the result.
TextResult SendThenReadTitle(HWND window, UINT message, WPARAM wParam, UINT timeoutMs);

// UTF-8 and UTF-16 conversions for titles, command lines and output.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace zentrel
