/*
 * Compares player states field by field and turns one into the JSON text that clients receive.
 * Equality of a PlayerState includes its nested TrackTexts, so a change in one tag makes the whole
 * state differ. The revision is no part of that comparison: it is passed to StateJson separately
 * and only written out. Nothing here keeps state between calls.
 */
#include "tools/web/state/state.h"

#include <nlohmann/json.hpp>

#include <tuple>

#include "protocol/playback.h"
#include "tools/web/state/wide_text.h"

namespace zentrel::web {

namespace {

// Keeps "no answer" apart from "answered with nothing": an unset text becomes null, while a set
// but empty one becomes "".
nlohmann::json TextJson(const Text& text)
{
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json PathJson(const std::wstring& path)
{
    return path.empty() ? nlohmann::json(nullptr) : nlohmann::json(WideToUtf8(path));
}

}  // namespace

// std::tie compares by reference, so no string is copied. A new field must be added to both lists
// in the same place, or a change in it goes unnoticed. An unset text equals another unset one but
// differs from an empty string.
bool TrackTexts::operator==(const TrackTexts& other) const
{
    return std::tie(nowPlaying, title, artist, album, genre, year, track, lengthText, artPath) ==
           std::tie(other.nowPlaying, other.title, other.artist, other.album, other.genre,
                    other.year, other.track, other.lengthText, other.artPath);
}

bool PlayerState::operator==(const PlayerState& other) const
{
    return std::tie(running, pid, name, executable, maxVolume, responding, playing, volume,
                    position, length, shuffle, repeat, rating, count, current, texts) ==
           std::tie(other.running, other.pid, other.name, other.executable, other.maxVolume,
                    other.responding, other.playing, other.volume, other.position, other.length,
                    other.shuffle, other.repeat, other.rating, other.count, other.current,
                    other.texts);
}

std::string StateJson(const PlayerState& state, std::uint64_t revision)
{
    // ordered_json keeps the fields in the documented order.
    nlohmann::ordered_json json;
    // With no player the answer holds just two keys, as in
    // {"player":{"running":false},"revision":7}; clients must not expect track or playlist then.
    // All of it is ASCII, so the plain dump cannot fail on bad UTF-8.
    if (!state.running) {
        json["player"] = {{"running", false}};
        json["revision"] = revision;
        return json.dump();
    }
    json["player"] = {{"running", true},
                      {"pid", state.pid},
                      {"name", state.name},
                      {"executable", state.executable},
                      {"maxVolume", state.maxVolume},
                      {"responding", state.responding}};
    json["status"] = state.playing ? "playing" : "not-playing";
    // Depends on position as well as playing, so it can tell apart cases that "status" lumps
    // together as "not-playing".
    json["playback"] = PlaybackKeyword(PlaybackOf(state.playing, state.position));
    json["volume"] = state.volume;
    json["position"] = state.position;
    json["length"] = state.length;
    json["shuffle"] = state.shuffle;
    json["repeat"] = state.repeat;
    json["rating"] = state.rating;
    const TrackTexts& texts = state.texts;
    json["track"] = {{"nowPlaying", TextJson(texts.nowPlaying)},
                     {"title", TextJson(texts.title)},
                     {"artist", TextJson(texts.artist)},
                     {"album", TextJson(texts.album)},
                     {"genre", TextJson(texts.genre)},
                     {"year", TextJson(texts.year)},
                     {"track", TextJson(texts.track)},
                     {"lengthText", TextJson(texts.lengthText)},
                     {"art", !texts.artPath.empty()},
                     // For clients on the player's own machine (a desktop
                     // bridge under Wine maps it to a path of its own).
                     {"artPath", PathJson(texts.artPath)}};
    json["playlist"] = {{"count", state.count}, {"current", state.current}};
    json["revision"] = revision;
    // Texts come from the player's code page; one that is not valid UTF-8
    // is replaced rather than failing the whole answer.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zentrel::web
