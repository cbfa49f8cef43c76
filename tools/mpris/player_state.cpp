#include "player_state.h"

#include <charconv>
#include <cmath>
#include <tuple>

namespace zentrel::mpris {

using nlohmann::json;

namespace {

TrackText TextField(const json& track, const char* key)
{
    const auto field = track.find(key);
    if (field == track.end() || field->is_null()) return std::nullopt;
    return field->get<std::string>();
}

// A text that says something: present and not empty.
bool Says(const TrackText& text)
{
    return text && !text->empty();
}

std::optional<std::int32_t> WholeNumber(const TrackText& text)
{
    if (!Says(text)) return std::nullopt;
    std::int32_t number = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, number);
    if (error != std::errc() || stop != end) return std::nullopt;
    return number;
}

}  // namespace

PlayerState ParsePlayerState(const json& document)
{
    PlayerState state;
    state.revision = document.at("revision").get<std::int64_t>();
    state.running = document.at("player").at("running").get<bool>();
    if (!state.running) return state;

    state.maxVolume = document["player"].value("maxVolume", 255);
    state.playing = document.at("status").get<std::string>() == "playing";
    state.volume = document.at("volume").get<int>();
    state.positionSeconds = document.at("position").get<double>();
    state.lengthSeconds = document.at("length").get<double>();
    state.shuffle = document.at("shuffle").get<bool>();
    state.repeat = document.at("repeat").get<bool>();
    state.playlistCount = document.at("playlist").at("count").get<int>();
    state.playlistCurrent = document["playlist"].at("current").get<int>();

    const json& track = document.at("track");
    state.track.nowPlaying = TextField(track, "nowPlaying");
    state.track.title = TextField(track, "title");
    state.track.artist = TextField(track, "artist");
    state.track.album = TextField(track, "album");
    state.track.genre = TextField(track, "genre");
    state.track.year = TextField(track, "year");
    state.track.track = TextField(track, "track");
    state.track.art = track.value("art", false);
    state.track.artPath = TextField(track, "artPath");
    return state;
}

std::string PlaybackStatus(const PlayerState& state)
{
    if (state.playing) return "Playing";
    return state.positionSeconds > 0 ? "Paused" : "Stopped";
}

std::string LoopStatus(const PlayerState& state)
{
    return state.repeat ? "Playlist" : "None";
}

double Volume(const PlayerState& state)
{
    if (state.maxVolume <= 0) return 0.0;
    return static_cast<double>(state.volume) / state.maxVolume;
}

int VolumeLevel(double volume, int maxVolume)
{
    if (!(volume > 0)) return 0;  // NaN too
    if (volume >= 1) return maxVolume;
    return static_cast<int>(std::lround(volume * maxVolume));
}

std::int64_t PositionMicroseconds(const PlayerState& state)
{
    return std::llround(state.positionSeconds * 1e6);
}

std::string TrackIdOfIndex(int index)
{
    return "/org/zentrel/Remote/Track/" + std::to_string(index);
}

std::string TrackId(const PlayerState& state)
{
    if (!state.running || state.playlistCurrent < 0 || state.playlistCount == 0) {
        return "/org/mpris/MediaPlayer2/TrackList/NoTrack";
    }
    return TrackIdOfIndex(state.playlistCurrent);
}

bool Metadata::operator==(const Metadata& other) const
{
    auto fields = [](const Metadata& m) {
        return std::tie(m.trackId, m.title, m.artist, m.genre, m.album, m.trackNumber,
                        m.contentCreated, m.length, m.artUrl);
    };
    return fields(*this) == fields(other);
}

Metadata TrackMetadata(const PlayerState& state)
{
    Metadata metadata;
    metadata.trackId = TrackId(state);
    if (!state.running) return metadata;

    const TrackTexts& track = state.track;
    // An entry without a title tag still has the player's own title for it.
    if (Says(track.title)) {
        metadata.title = track.title;
    } else if (Says(track.nowPlaying)) {
        metadata.title = track.nowPlaying;
    }
    if (Says(track.artist)) metadata.artist = {*track.artist};
    if (Says(track.genre)) metadata.genre = {*track.genre};
    if (Says(track.album)) metadata.album = track.album;
    metadata.trackNumber = WholeNumber(track.track);
    if (Says(track.year)) metadata.contentCreated = track.year;
    if (state.lengthSeconds > 0) metadata.length = std::llround(state.lengthSeconds * 1e6);
    metadata.artUrl = state.artUrl;
    return metadata;
}

std::vector<std::string> ChangedPlayerProperties(const PlayerState& before,
                                                 const PlayerState& after)
{
    std::vector<std::string> changed;
    auto note = [&changed](const char* name, bool differs) {
        if (differs) changed.emplace_back(name);
    };
    note("PlaybackStatus", PlaybackStatus(before) != PlaybackStatus(after));
    note("LoopStatus", LoopStatus(before) != LoopStatus(after));
    note("Shuffle", before.shuffle != after.shuffle);
    note("Metadata", TrackMetadata(before) != TrackMetadata(after));
    note("Volume", Volume(before) != Volume(after));
    return changed;
}

bool PositionJumped(const PlayerState& before, const PlayerState& after, double elapsedSeconds)
{
    if (!before.running || !after.running) return false;
    if (before.playlistCurrent != after.playlistCurrent) return false;  // a new track
    if (!after.playing && after.positionSeconds == 0) return false;     // stopped
    double expected = before.positionSeconds + (before.playing ? elapsedSeconds : 0);
    // The player stays at the end of an entry rather than moving on.
    if (after.lengthSeconds > 0 && expected > after.lengthSeconds) expected = after.lengthSeconds;
    return std::abs(after.positionSeconds - expected) >= 2.0;
}

}  // namespace zentrel::mpris
