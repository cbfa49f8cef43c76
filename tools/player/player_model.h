// The simulated media player: the one model behind both standin-player.exe
// and the tests' player. It keeps a playlist and a play state, answers the
// requests and commands of protocol/player_codes.h, and records what it received.
//
// Use in a test:
//
//     PlayerModel player;
//     player.SetPlaylist({{"C:\\m\\01.mp3", "One", true, 754, {{"album", "Blue Hours"}}, 3}});
//     HWND window = CreatePlayerWindow(GetModuleHandleA(NULL), &player);
//     ... write window into the plug-in record, call init, send remote messages,
//     ... pump with PeekMessageA + DispatchPlayerMessage to deliver posted ones
//     EXPECT_EQ(player.received,
//               (std::vector<ReceivedMessage>{SentRequest(IPC_GETLISTPOS),
//                                             SentRequest(IPC_GETPLAYLISTFILE, 0)}));
//     player.answerOverride = [](int code, WPARAM, LRESULT& answer) {
//         if (code != IPC_ISPLAYING) return false;
//         answer = 17;
//         return true;
//     };
//
// API
//   PlaylistEntry, LoadPlaylist, ParsePlaylist   the playlist and its file format (below)
//   PlayerModel                                  state, HandleRequest, HandleCommand
//     .answerOverride                            consulted first for every request
//     .received                                  every message that reached the window
//     .receivedLimit, .requestCounts, .commandCounts   the latest only, and counts
//     .log                                       optional FILE*: one line per message
//     .clock                                     millisecond clock, GetTickCount by default
//   ReceivedMessage, SentRequest, SentCommand, PostedCommand   the recording
//   CreatePlayerWindow, DispatchPlayerMessage, RunPlayerMessageLoop   the window
//
// Playlist file format (extended M3U, single-byte ANSI text, CRLF or LF):
//
//     #EXTM3U                            optional, first line only
//     #EXTINF:754,Harbour Lights         length in seconds (negative: none), title
//     #EXTTAG:album=Blue Hours           a tag of the next entry
//     #EXTTAG:genre=                     a tag that is present but empty
//     #EXTRATING:4                       initial rating, 0 to 5
//     music\01-harbour-lights.mp3        the file; ends the entry
//
// - The #EXTINF, #EXTTAG and #EXTRATING lines belong to the next file line.
//   Each may appear once per entry (#EXTTAG once per key); all are optional.
// - Tag keys: album, artist, title, genre, year, track (lower case). The
//   value is everything after the first '=', kept as it is.
// - #EXTINF's title is everything after the first comma; it may be empty
//   (hasTitle true, title ""). An entry without #EXTINF has no title
//   (hasTitle false) and length -1.
// - A relative file name is taken relative to the playlist's folder; every
//   file name is made a full Windows path with GetFullPathNameA. The media
//   files need not exist.
// - Blank lines and comments ("#" not followed by "EXT") are ignored; each
//   line is trimmed of surrounding blanks.
// - Errors, reported as "<playlist>:<line>: <reason>": an unknown #EXT line,
//   a bad #EXTINF length or a missing comma, a tag without '=' or with an
//   unknown key, a rating outside 0..5, a repeated line within one entry,
//   #EXTINF/#EXTTAG/#EXTRATING lines with no file line after them.
//
// Behaviour of the model where the host's contract leaves it open:
// - Requests whose result nobody relies on (set-requests) answer 0.
// - Next and previous wrap around the playlist, keep the play state (a
//   paused player stays paused) and restart at position 0. Shuffle and
//   repeat are flags only; they change neither next nor previous.
// - At the end of an entry the position stays at its length and the player
//   stays playing; it never moves on by itself. An entry without a length
//   plays on for ever.
// - Stop sets the position to 0. Play on an empty playlist does nothing.
// - The length (IPC_GETOUTPUTTIME 1) is the current entry's, also when
//   stopped; -1 when it has none or the playlist is empty. Other
//   IPC_GETOUTPUTTIME arguments than 0 and 1 answer -1.
// - IPC_JUMPTOTIME answers -1 when stopped (and moves nothing), 1 when the
//   target lies past the end (the position goes to the end), else 0; a
//   negative target goes to 0.
// - IPC_SETRATING outside 0..5 changes nothing; both rating requests work on
//   the current entry (0 with an empty playlist).
// - IPC_GET_EXTENDED_FILE_INFO: the first entry whose file matches
//   (case-insensitive) answers; the tag name is matched case-insensitively.
//   A null record, file name or tag name answers 0; a null ret or a retlen
//   of 0 writes nothing but still answers 1 for an existing tag.
// - Indexes outside the playlist: IPC_SETPLAYLISTPOS changes nothing,
//   IPC_GETPLAYLISTFILE and IPC_GETPLAYLISTTITLE answer 0.
// - The window is hidden and belongs to the thread that created it; the
//   posted/sent marking assumes one UI thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/player_codes.h"

// ---------------------------------------------------------------- playlist

struct PlaylistEntry {
    std::string file;  // full Windows path; IPC_GETPLAYLISTFILE answers its address
    std::string title;
    bool hasTitle = false;                    // false: IPC_GETPLAYLISTTITLE answers 0
    int lengthSeconds = -1;                   // negative: no length
    std::map<std::string, std::string> tags;  // keys in lower case
    int rating = 0;                           // 0 to 5
};

// Reads a playlist file. On failure returns false, leaves out unchanged and
// puts one line ("<file>:<line>: <reason>") into error.
bool LoadPlaylist(const std::string& path, std::vector<PlaylistEntry>& out, std::string& error);

// The same from text in memory: folder resolves relative file names and
// sourceName names the text in error messages.
bool ParsePlaylist(const std::string& text, const std::string& folder,
                   const std::string& sourceName, std::vector<PlaylistEntry>& out,
                   std::string& error);

// ---------------------------------------------------------------- recording

// One message that reached the player window. For a request, code is the
// request code (LPARAM) and argument its WPARAM; for a command, code is the
// whole WPARAM (the id) and argument the LPARAM, which should be 0.
struct ReceivedMessage {
    bool posted;   // false: sent (SendMessage), true: posted (PostMessage)
    bool command;  // false: WM_USER request, true: WM_COMMAND
    int code;
    WPARAM argument;
};

bool operator==(const ReceivedMessage& a, const ReceivedMessage& b);
bool operator!=(const ReceivedMessage& a, const ReceivedMessage& b);

// Prints "sent request 125(0)", "sent request 122(-666)" (the argument as a
// signed number), "posted command 40029", "sent command 40045(lParam 5)".
std::ostream& operator<<(std::ostream& out, const ReceivedMessage& message);
std::string ToString(const ReceivedMessage& message);

// Shorthands for expected recordings.
ReceivedMessage SentRequest(int code, WPARAM argument = 0);
ReceivedMessage SentCommand(int id);
ReceivedMessage PostedCommand(int id);

// ---------------------------------------------------------------- model

// WM_COPYDATA with this dwData renames the current entry to the data (text
// of the ANSI code page, no terminating zero), as a stream's title changes
// while it plays; no number changes with it. For tests, from another
// process.
const ULONG_PTR kRetitleCurrentEntry = 0x5A525431;

enum class PlayState { Stopped, Playing, Paused };

class PlayerModel {
  public:
    PlayerModel();

    // Replaces the playlist: current index 0, stopped, position 0. Addresses
    // given out for the old playlist are no longer valid.
    void SetPlaylist(const std::vector<PlaylistEntry>& entries);
    const std::vector<PlaylistEntry>& Playlist() const;

    int CurrentIndex() const;
    PlayState State() const;
    int PositionMs() const;  // advances with clock while playing
    int Volume() const;      // 0..255, 200 at start
    bool Shuffle() const;
    bool Repeat() const;
    int FileDialogRequests() const;  // how often command 40029 arrived
    bool ExitRequested() const;      // command 40001 arrived

    // Answers a request as the player does: WM_USER with the request code in
    // LPARAM and its argument in WPARAM. answerOverride is asked first. Text
    // answers are addresses into this model, valid until the playlist is
    // replaced. Unknown codes answer 0. Does not record.
    LRESULT HandleRequest(WPARAM argument, LPARAM code);

    // Carries out a command id (40001, 40029, 40044..40048); other ids are
    // ignored. 40001 only sets ExitRequested; the window closes itself.
    // Does not record.
    void HandleCommand(int id);

    // The current entry's title becomes title (kRetitleCurrentEntry).
    void RetitleCurrent(const std::string& title);

    // What the window procedure calls: records, handles and logs one message.
    LRESULT ReceiveRequest(bool posted, WPARAM argument, LPARAM code);
    void ReceiveCommand(bool posted, WPARAM wParam, LPARAM lParam);

    // Consulted first for every request. Return true and set answer to force
    // that answer; the model's state is then left alone. argument is the raw
    // WPARAM: for IPC_GET_EXTENDED_FILE_INFO the address of the request
    // record, into whose buffer the override may write.
    std::function<bool(int code, WPARAM argument, LRESULT& answer)> answerOverride;

    // Every request and command that reached the window, in order; with a
    // receivedLimit, only the latest of them.
    std::vector<ReceivedMessage> received;

    // When not 0, received keeps between receivedLimit and twice as many of
    // the latest messages (older ones are dropped in halves, so that a
    // message costs the same however long the player runs). A test's player
    // keeps everything; the stand-in player program, under hours of load,
    // keeps kStandInReceivedLimit.
    size_t receivedLimit = 0;

    // How many messages reached the window, by kind and code, whatever
    // received still holds.
    std::map<int, unsigned long> requestCounts;
    std::map<int, unsigned long> commandCounts;

    // When set, one line per received message (and per file dialog request)
    // is written here and flushed.
    FILE* log = nullptr;

    // The millisecond clock behind the position; tests may put a fake here.
    std::function<DWORD()> clock;

    // Whether command 40001 closes the window (and posts WM_QUIT). A test
    // that only wants to see the command arrive may set this to false.
    bool closeWindowOnExit = true;

  private:
    LRESULT OwnAnswer(WPARAM argument, LPARAM code);  // HandleRequest without the override
    bool HasCurrent() const;
    long long EndMs() const;  // of the current entry; -1 without a length
    void SetPosition(long long ms);
    void SetState(PlayState state);
    void MoveTo(int index);
    LRESULT GetExtendedFileInfo(const extendedFileInfoStruct* request) const;
    void Record(const ReceivedMessage& message);
    void LogRequest(bool posted, WPARAM argument, LPARAM code, LRESULT answer,
                    bool overridden) const;

    std::vector<PlaylistEntry> playlist_;
    int current_ = 0;
    PlayState state_ = PlayState::Stopped;
    long long positionMs_ = 0;  // at tick_ while playing, else the position
    DWORD tick_ = 0;
    int volume_ = 200;
    bool shuffle_ = false;
    bool repeat_ = false;
    int fileDialogRequests_ = 0;
    bool exitRequested_ = false;
};

// What the stand-in player program keeps of received.
const size_t kStandInReceivedLimit = 1024;

// ---------------------------------------------------------------- window

// The window class of the player's main window.
#define PLAYER_WINDOW_CLASS "StandInPlayerWindow"

// Creates the hidden top-level player window on the calling thread (the
// class is registered on first use). WM_USER goes to model->ReceiveRequest,
// WM_COMMAND to model->ReceiveCommand. WM_CLOSE, and command 40001 unless
// closeWindowOnExit is false, destroy the window and post WM_QUIT; a plain
// DestroyWindow (a test's tear-down) posts nothing. The model must outlive
// the window. Returns NULL on failure.
HWND CreatePlayerWindow(HINSTANCE instance, PlayerModel* model);

// Dispatches one message taken from the queue, marking it as posted for the
// player window. Every loop that serves the player window must dispatch
// through this (InSendMessage is FALSE for sends from the same thread, so
// the window cannot tell otherwise); sends nested inside still count as sent.
LRESULT DispatchPlayerMessage(const MSG& message);

// GetMessageA + DispatchPlayerMessage until WM_QUIT; returns its wParam.
int RunPlayerMessageLoop();
