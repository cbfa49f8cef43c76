// The hand-over of snapshots from the watcher's thread to everyone who
// reads them: the latest one for any thread, and the one listener told of
// each new one. Plain C++, so that it runs under ThreadSanitizer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "tools/web/state/state.h"

namespace zentrel::web {

class SnapshotHub {
  public:
    using Listener = std::function<void(std::shared_ptr<const StateSnapshot>)>;

    // Replaces the listener. Once this returns the one replaced is never
    // called again (it waits for a call in progress); so it must not be
    // called from inside the listener.
    void SetListener(Listener listener);

    // The snapshot published last; null before the first.
    std::shared_ptr<const StateSnapshot> Latest() const;

    // Waits at most limit for a first snapshot; false when none came.
    bool WaitForFirst(std::chrono::milliseconds limit) const;

    // Makes snapshot the latest, then tells the listener, on the caller's
    // thread.
    void Publish(std::shared_ptr<const StateSnapshot> snapshot);

    // Publishes snapshot only while nothing has been: a stand-in for a
    // first state that is late, which never hides one that came meanwhile.
    // True when it was published.
    bool PublishIfFirst(std::shared_ptr<const StateSnapshot> snapshot);

  private:
    mutable std::mutex latestMutex_;  // guards latest_
    mutable std::condition_variable published_;
    std::shared_ptr<const StateSnapshot> latest_;
    // Held while a snapshot is made the latest and the listener runs, so
    // that a replacement waits for it. Taken before latestMutex_.
    std::mutex listenerMutex_;
    Listener listener_;
};

}  // namespace zentrel::web
