// The player as zentrel-web reports it, and what MPRIS makes of it. Pure
// functions of the state, so that the mapping can be checked without a bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
    bool playing = false;  // false: paused or stopped, told apart by the position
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

// True when the position moved other than by playing for elapsedSeconds:
// the jump that MPRIS reports with Seeked. The web API gives the position
// in whole seconds, so a drift of up to a second or two is not a jump.
bool PositionJumped(const PlayerState& before, const PlayerState& after, double elapsedSeconds);

}  // namespace zentrel::mpris
