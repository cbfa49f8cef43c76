/*
 * Turns zentrel-web's JSON state into a PlayerState, derives from it the values MediaPlayer shows
 * on the bus, and estimates the position between states. ParsePlayerState throws on a malformed
 * document; the functions after it read just the states passed in, so a change is found by
 * deriving both sides and comparing. PositionTracker alone keeps memory: Observe weighs a state
 * against the range the previous one left, Estimate reads that range, and Set replaces it after a
 * seek.
 */
#include "player_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>

namespace zentrel::mpris {

using nlohmann::json;

namespace {

// A missing key and a null both give nullopt, while an empty string stays a present text. A value
// of another type throws, which fails the whole parse.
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

// The track tag's leading number ("3" of "3/12"), when it is a track
// number at all: positive.
std::optional<std::int32_t> TrackNumber(const TrackText& text)
{
    if (!Says(text)) return std::nullopt;
    std::int32_t number = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, number);
    // "3/12" gives 3; "3a", "0" and a number too large for 32 bits give nothing.
    if (error != std::errc() || number <= 0) return std::nullopt;
    if (stop != end && *stop != '/') return std::nullopt;
    return number;
}

// Without the keyword, playback comes from the status and the position cut to whole seconds. An
// unknown keyword throws a json::exception, which MediaPlayer::Refresh reports as a loss.
Playback PlaybackField(const json& document, bool playing, double position)
{
    const auto field = document.find("playback");
    if (field == document.end()) return PlaybackOf(playing, static_cast<long long>(position));
    const std::string keyword = field->get<std::string>();
    for (Playback playback : {Playback::Playing, Playback::Paused, Playback::Stopped}) {
        if (keyword == PlaybackKeyword(playback)) return playback;
    }
    throw json::other_error::create(501, "unknown playback \"" + keyword + "\"", &document);
}

}  // namespace

PlayerState ParsePlayerState(const json& document)
{
    PlayerState state;
    state.revision = document.at("revision").get<std::int64_t>();
    state.running = document.at("player").at("running").get<bool>();
    // With no player running, the fields below may be missing from the document and keep their
    // defaults.
    if (!state.running) return state;

    // operator[] on a const json does not check the key: the at() call above must come first, as
    // it throws when "player" is missing. The same goes for "playlist" below.
    state.maxVolume = document["player"].value("maxVolume", 255);
    state.playing = document.at("status").get<std::string>() == "playing";
    state.volume = document.at("volume").get<int>();
    state.positionSeconds = document.at("position").get<double>();
    state.playback = PlaybackField(document, state.playing, state.positionSeconds);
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
    return std::string(PlaybackName(state.playback));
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

// Clamps before rounding: with a maximum of 255, 0.5 becomes 127.5 and so 128, which Volume reads
// back as about 0.502.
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

// The id follows the playlist index, so another track at the same index gets the same id. The
// index must not be negative: a D-Bus object path allows no minus sign.
std::string TrackIdOfIndex(int index)
{
    return "/org/zentrel/Remote/Track/" + std::to_string(index);
}

bool HasCurrentEntry(const PlayerState& state)
{
    return state.running && state.playlistCount > 0 && state.playlistCurrent >= 0 &&
           state.playlistCurrent < state.playlistCount;
}

std::string TrackId(const PlayerState& state)
{
    if (!HasCurrentEntry(state)) {
        return "/org/mpris/MediaPlayer2/TrackList/NoTrack";
    }
    return TrackIdOfIndex(state.playlistCurrent);
}

bool Metadata::operator==(const Metadata& other) const
{
    // A field left out here could change without ChangedPlayerProperties naming Metadata.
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
    metadata.trackNumber = TrackNumber(track.track);
    if (Says(track.year)) metadata.contentCreated = track.year;
    if (state.lengthSeconds > 0) metadata.length = std::llround(state.lengthSeconds * 1e6);
    // ParsePlayerState does not set artUrl; MediaPlayer fills it in on the state it holds.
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
    // These five share one getter, so they change together.
    if (HasCurrentEntry(before) != HasCurrentEntry(after)) {
        for (const char* name : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek"})
            changed.emplace_back(name);
    }
    return changed;
}

// Intersects the range this state allows with the previous range moved on by the elapsed time; no
// overlap means a jump. A range of 10..11 after 3 s of playing becomes 13..14: a report of 13
// fits, one of 40 is a jump. A first state, another entry or a stopped player gives no jump, and
// the range starts afresh.
bool PositionTracker::Observe(const PlayerState& state, double now)
{
    const double reported = state.positionSeconds;
    const bool sameEntry = known_ && state.running && state.playlistCurrent == entry_;
    const bool moved = reported != reported_;
    // Where the state says the player is now: at the whole second it names,
    // moved on meanwhile if it plays; a value that has changed while playing
    // reached that second after the last state, which is just now unless
    // states stopped coming for a while (zentrel-web frozen).
    double low = reported;
    double high = reported + 1;
    if (state.playing) {
        high += poll_;
        if (moved && playing_ && sameEntry)
            high = std::min(high, reported + std::max(0.0, now - at_) + 2 * poll_);
    }

    bool jumped = false;
    if (sameEntry && state.playback != Playback::Stopped) {
        // Paused in both states, the position stands still, so a changed value is a jump.
        if (!playing_ && !state.playing) {
            jumped = moved;
        } else {
            // Where playing since the last state can have taken it; when it
            // started or stopped meanwhile, anywhere between.
            const double elapsed = std::max(0.0, now - at_);
            // The low end moves on only when both states play, the high end in either case: 3 s
            // after 10..11, a pause or start in between allows 10..14.
            double expectedLow = playing_ && state.playing ? low_ + elapsed : low_;
            double expectedHigh = high_ + elapsed;
            // The player stays at the end of an entry rather than moving on.
            if (length_ > 0) {
                // An entry of 180 s last seen at 180..181 would be expected at 185..186 after 5 s,
                // making a jump of a player resting at its end; the caps keep 180..181.
                expectedLow = std::min(expectedLow, length_);
                expectedHigh = std::min(expectedHigh, length_ + 1);
            }
            // A little slack for the time states take to reach us.
            const double slack = 0.1;
            const double narrowLow = std::max(low, expectedLow);
            const double narrowHigh = std::min(high, expectedHigh);
            if (narrowLow > narrowHigh + slack) {
                jumped = true;
            } else {
                // Within the slack the ends can cross, such as 13.05 and 13.0; ordering them keeps
                // low_ no greater than high_.
                low = std::min(narrowLow, narrowHigh);
                high = std::max(narrowLow, narrowHigh);
            }
        }
    }
    known_ = state.running;
    playing_ = state.playing;
    entry_ = state.playlistCurrent;
    length_ = state.lengthSeconds;
    reported_ = reported;
    low_ = low;
    high_ = high;
    at_ = now;
    return jumped;
}

double PositionTracker::Estimate(double now) const
{
    if (!known_) return 0;
    if (!playing_) return reported_;
    // Counts on from the low end: low_ 10.4 gives 12.4 after 2 s. The slack can leave low_ just
    // under reported_, and the maximum keeps the estimate from falling below the reported second.
    double position = std::max(reported_, low_ + std::max(0.0, now - at_));
    if (length_ > 0) position = std::min(position, length_);
    return position;
}

// Stands in for an observed state, so that the next Observe measures from the seek's target and
// does not take our own seek for a jump. entry_ and length_ stay as the last state gave them.
void PositionTracker::Set(double positionSeconds, bool playing, double now)
{
    known_ = true;
    playing_ = playing;
    reported_ = positionSeconds;
    low_ = positionSeconds;
    high_ = positionSeconds + (playing ? poll_ : 0);
    at_ = now;
}

}  // namespace zentrel::mpris
