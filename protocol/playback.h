// The one rule by which every program of the project tells playing, paused
// and stopped apart. The protocol has no paused answer: MR_IS_PLAYING says 0
// for a paused and a stopped player alike, so the position decides. A player
// that is not playing at a position past 0:00 is paused; at 0:00 it is
// stopped. The rule's limit, which each program's guide states: a pause
// within a track's first second, `next` while paused, or a seek to 0:00
// while paused reads as stopped, because the player then stands at 0:00.
//
// Plain C++ without Windows headers, so that the Linux programs share it.
#pragma once

#include <string_view>

namespace zentrel {

enum class Playback { Playing, Paused, Stopped };

// playing: MR_IS_PLAYING answered 1. positionSeconds: MR_POSITION_SECONDS
// (negative when the player has no position, which also reads as stopped).
constexpr Playback PlaybackOf(bool playing, long long positionSeconds)
{
    if (playing) return Playback::Playing;
    return positionSeconds > 0 ? Playback::Paused : Playback::Stopped;
}

// "Playing", "Paused", "Stopped": MPRIS's PlaybackStatus and remotectl's
// status.
constexpr std::string_view PlaybackName(Playback playback)
{
    switch (playback) {
        case Playback::Playing:
            return "Playing";
        case Playback::Paused:
            return "Paused";
        case Playback::Stopped:
            return "Stopped";
    }
    return "Stopped";
}

// "playing", "paused", "stopped": zentrel-web's `playback` field.
constexpr std::string_view PlaybackKeyword(Playback playback)
{
    switch (playback) {
        case Playback::Playing:
            return "playing";
        case Playback::Paused:
            return "paused";
        case Playback::Stopped:
            return "stopped";
    }
    return "stopped";
}

}  // namespace zentrel
