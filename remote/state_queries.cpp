// Queries answered with a number. Each sends exactly one request; answers
// are taken as signed 32-bit values wherever they are tested or divided.
#include "host/player_api.h"
#include "remote/handlers.h"

static int RequestNumber(int code, WPARAM argument)
{
    return (int)SendPlayerRequest(code, argument);
}

// A paused player counts as not playing.
LRESULT IsPlaying()
{
    return RequestNumber(IPC_ISPLAYING, 0) == PLAYSTATE_PLAYING ? 1 : 0;
}

// The player's own value is passed on: 0 off, any other value on.
LRESULT QueryShuffle()
{
    return RequestNumber(IPC_GET_SHUFFLE, 0);
}

LRESULT QueryRepeat()
{
    return RequestNumber(IPC_GET_REPEAT, 0);
}

LRESULT RatingAtLeast(int threshold)
{
    return RequestNumber(IPC_GETRATING, 0) >= threshold ? 1 : 0;
}

LRESULT QueryRating()
{
    return RequestNumber(IPC_GETRATING, 0);
}

LRESULT QueryVolume()
{
    return RequestNumber(IPC_SETVOLUME, (WPARAM)IPC_VOLUME_QUERY);
}

// The player reports a negative length when it has none.
LRESULT LengthSeconds()
{
    int seconds = RequestNumber(IPC_GETOUTPUTTIME, OUTPUTTIME_LENGTH_SECONDS);
    return seconds < 0 ? 0 : seconds;
}

// Truncated toward zero, negative positions included.
LRESULT PositionSeconds()
{
    return RequestNumber(IPC_GETOUTPUTTIME, OUTPUTTIME_POSITION_MS) / 1000;
}
