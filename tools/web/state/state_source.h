// Where the server gets the player's state and hands its commands: the
// watcher in the program, a scripted source in the tests. The server knows
// nothing else of the player, so that everything facing the network builds
// and runs without Windows.
#pragma once

#include <functional>
#include <memory>

#include "tools/web/state/state.h"

namespace zentrel::web {

class StateSource {
  public:
    using ChangeListener = std::function<void(std::shared_ptr<const StateSnapshot>)>;

    virtual ~StateSource() = default;

    // Called on the source's own thread with each new snapshot. May be set
    // at any time from any thread (a new server replaces the old one when
    // the listening address changes); once it returns, the listener it
    // replaced is never called again.
    virtual void SetChangeListener(ChangeListener listener) = 0;

    // The latest snapshot; never null once the source has started.
    virtual std::shared_ptr<const StateSnapshot> Latest() const = 0;

    // Runs the command, publishes the state that follows, then calls done on
    // the source's thread. done may outlive the request that asked: it must
    // hold what it needs, not refer to a connection that may be gone.
    virtual void Submit(const Command& command, std::function<void(CommandStatus)> done) = 0;

    // Entry titles from offset, at most limit of them; done is called on the
    // source's thread, under the same rule as Submit's, or at once on the
    // caller's thread, before this returns, for titles the source holds.
    virtual void ReadPlaylist(int offset, int limit, std::function<void(PlaylistPage)> done) = 0;

    // Someone listens while a request came lately or an event stream is
    // open; in between a source may watch the player less closely, and the
    // first request after such a quiet spell must still get a fresh state.
    //
    // A request is here and is about to read Latest(). True when Latest() is
    // fresh now; otherwise false, and ready is called once the source has
    // read the player again (or the player has not answered in time), on
    // the source's thread, under the same rule as Submit's done.
    virtual bool Attend(std::function<void()> ready) = 0;
    // Someone listens for as long as the token lives (an event stream holds
    // one). It may outlive the source.
    virtual std::shared_ptr<const void> KeepWatching() = 0;
};

}  // namespace zentrel::web
