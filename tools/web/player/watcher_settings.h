// The watcher's timings, with the program's defaults; tests run short ones.
// Apart from the watcher so that its defaults are checked natively too.
#pragma once

#include <string>

namespace zentrel::web {

struct WatcherSettings {
    std::wstring playerSelector;  // --player; empty: the default player
    // Everything is read this often (--poll), the position too.
    unsigned pollMs = 250;
    // The numbers that show a change (the entry, playing, volume, switches,
    // rating, count) are asked this often: about 1 us each on the player's
    // thread, so a change reaches the clients within milliseconds at a
    // cost the player does not feel. Texts are read only when a number
    // says they may have changed, or every textIntervalMs (a stream's title
    // changes with no number).
    unsigned changeCheckMs = 25;
    unsigned textIntervalMs = 10000;
    // Nobody listens when no event stream is open and no request came for
    // quietAfterMs (--quiet-after; 0: as soon as a request is answered).
    // Then the player is read every quietPollMs, or every pollMs if that is
    // longer, its texts only when a number changed, and the next request
    // waits for a fresh read.
    unsigned quietAfterMs = 10000;
    unsigned quietPollMs = 1000;
    // The longest a message, or the title lock, is waited for.
    unsigned answerTimeoutMs = 1000;
    // How long Start waits for a first state before it serves what it
    // knows: a player that stops answering mid-read cannot hold it up.
    unsigned startWaitMs = 1000;
};

}  // namespace zentrel::web
