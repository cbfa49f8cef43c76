// The player as zentrel-web reports it, and what MPRIS makes of it. Pure
// functions of the state, so that the mapping can be checked without a bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/playback.h"

namespace zentrel::mpris {

// A text of the current entry: nullopt when the player gave no answer.
using TrackText = std::optional<std::string>;

struct TrackTexts {
    TrackText nowPlaying, title, artist, album, genre, year, track;
    bool art = false;  // the entry has a picture, which GET /api/v1/art serves
    // The picture's Windows path, for a zentrel-web that tells it.
    TrackText artPath;
};

struct PlayerState {
    bool running = false;
    bool playing = false;
    // zentrel-web's `playback` when it sends one, else the controllers' rule
    // on `status` and the position.
    Playback playback = Playback::Stopped;
    int volume = 0;
    int maxVolume = 255;
    double positionSeconds = 0;
    double lengthSeconds = -1;  // negative: unknown
    bool shuffle = false;
    bool repeat = false;
    int playlistCount = 0;
    int playlistCurrent = -1;
    TrackTexts track;
    std::int64_t revision = 0;
    // Not from zentrel-web: where this program found the picture.
    std::optional<std::string> artUrl;
};

// Reads the body of GET /api/v1/state (and the data of a state event).
// Throws nlohmann::json::exception when the document is not such a state.
PlayerState ParsePlayerState(const nlohmann::json& document);

// The values of org.mpris.MediaPlayer2.Player's properties.
std::string PlaybackStatus(const PlayerState& state);  // Playing, Paused or Stopped
std::string LoopStatus(const PlayerState& state);      // None or Playlist
double Volume(const PlayerState& state);               // 0.0 to 1.0
std::int64_t PositionMicroseconds(const PlayerState& state);
// The player has a current entry, so that play, pause, next, previous and
// seeking mean something: CanPlay and its kin.
bool HasCurrentEntry(const PlayerState& state);
// An object path naming the playlist index, or the "no track" path.
std::string TrackId(const PlayerState& state);
std::string TrackIdOfIndex(int index);

// The player's volume level for an MPRIS volume: the nearest level, within
// 0..maxVolume.
int VolumeLevel(double volume, int maxVolume);

// Metadata as plain values; a key is present when its value is.
struct Metadata {
    std::string trackId;
    std::optional<std::string> title;
    std::vector<std::string> artist;
    std::vector<std::string> genre;
    std::optional<std::string> album;
    std::optional<std::int32_t> trackNumber;
    std::optional<std::string> contentCreated;
    std::optional<std::int64_t> length;  // microseconds
    std::optional<std::string> artUrl;

    bool operator==(const Metadata& other) const;
    bool operator!=(const Metadata& other) const
    {
        return !(*this == other);
    }
};

Metadata TrackMetadata(const PlayerState& state);

// The Player properties whose values differ between the two states of a
// running player. Position never appears: MPRIS clients read it when they
// need it, and Seeked reports jumps. The Can... properties change only
// when the player starts or ends, and then the bus name comes or goes.
std::vector<std::string> ChangedPlayerProperties(const PlayerState& before,
                                                 const PlayerState& after);

// What the whole-second positions of the states tell of the player's true
// position: an interval that each state narrows, so that a jump that
// playing does not explain (the Seeked of MPRIS) is told from the ticking
// of whole seconds. Paused, any change of the position is a jump; playing,
// a position outside what the time since the last state, whole seconds and
// zentrel-web's poll interval explain.
class PositionTracker {
  public:
    // pollSeconds: how late a state may reach us after its change
    // (zentrel-web's poll interval, 250 ms by default, and some slack).
    explicit PositionTracker(double pollSeconds = 0.3) : poll_(pollSeconds) {}

    // A new state at nowSeconds (any steady clock); true when its position
    // jumped.
    bool Observe(const PlayerState& state, double nowSeconds);

    // The best guess of the position now: the reported one while paused;
    // playing, the earliest the player can be at by now.
    double Estimate(double nowSeconds) const;

    // The position was set (our own seek): it is known to the second.
    void Set(double positionSeconds, bool playing, double nowSeconds);

  private:
    double poll_;
    bool known_ = false;
    bool playing_ = false;
    int entry_ = -1;
    double length_ = -1;
    double reported_ = 0;
    double low_ = 0, high_ = 0, at_ = 0;  // the true position lay in [low_, high_] at at_
};

}  // namespace zentrel::mpris
