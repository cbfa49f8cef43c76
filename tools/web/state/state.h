// What the watcher knows of the player, as every request and event is
// answered from it, and what a request may ask the watcher to do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentrel::web {

// A track text: empty when the plug-in had no answer for it.
using Text = std::optional<std::string>;

struct TrackTexts {
    Text nowPlaying;
    Text title;
    Text artist;
    Text album;
    Text genre;
    Text year;
    Text track;
    Text lengthText;
    // The album picture's full path as the plug-in names it (UTF-16, for
    // opening the file); empty when it names none.
    std::wstring artPath;

    bool operator==(const TrackTexts& other) const;
};

struct PlayerState {
    bool running = false;
    // Known only while running.
    unsigned long pid = 0;
    std::string name;        // the player name the plug-in reports
    std::string executable;  // the player's file name
    int maxVolume = 0;
    // False while the player does not answer (it hangs): the rest is what it
    // said last, and commands fail rather than wait.
    bool responding = true;
    bool playing = false;
    int volume = 0;
    int position = 0;
    int length = 0;
    bool shuffle = false;
    bool repeat = false;
    int rating = 0;
    int count = 0;
    int current = 0;
    TrackTexts texts;

    bool operator==(const PlayerState& other) const;
    bool operator!=(const PlayerState& other) const
    {
        return !(*this == other);
    }
};

// One published state: never changed once made, shared by every reader.
struct StateSnapshot {
    std::uint64_t revision = 0;
    PlayerState state;
    std::string json;  // the state as GET /api/v1/state answers it
};

// The state as JSON, with its revision.
std::string StateJson(const PlayerState& state, std::uint64_t revision);

enum class CommandKind {
    Play,
    Pause,
    PlayPause,
    Stop,
    Next,
    Previous,
    QuitPlayer,
    SetVolume,     // value: the level
    ChangeVolume,  // value: the signed change, clamped to the scale
    Seek,          // value: seconds
    SeekBy,        // value: the signed change, clamped at 0
    Rate,          // value: 0..5
    SetShuffle,    // value: 1 on, 0 off
    SetRepeat,     // value: 1 on, 0 off
    PlayEntry,     // value: the playlist index
};

struct Command {
    CommandKind kind = CommandKind::Play;
    long long value = 0;
};

enum class CommandStatus {
    Done,
    NoPlayer,
    NoSuchEntry,
    // The player did not take the command in time (it hangs): the client may
    // try again; nothing was done.
    PlayerNotAnswering,
};

struct PlaylistEntry {
    int index = 0;
    std::string title;
};

struct PlaylistPage {
    bool running = false;
    int count = 0;
    int current = 0;
    std::vector<PlaylistEntry> entries;
};

}  // namespace zentrel::web
