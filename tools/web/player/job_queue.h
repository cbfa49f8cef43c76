// What crosses threads between the server and the watcher, kept apart from
// the window messages so that it builds anywhere and runs under
// ThreadSanitizer: the jobs the server hands the watcher, and the snapshots
// the watcher hands back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "tools/web/state/state.h"

namespace zentrel::web {

// The watcher's work in the order it is due. A command is short and a client
// waits on it, so every command runs before any step of a read. A long read
// (a playlist page) is cut into steps, each a small batch of messages, so
// that commands and polls slip in between its batches.
class JobQueue {
  public:
    using Clock = std::chrono::steady_clock;
    using Command = std::function<void()>;
    // Does one batch; true when the read is finished, false to be resumed.
    using ReadStep = std::function<bool()>;

    enum class Due {
        Command,   // run the command taken
        ReadStep,  // run the step taken, and Resume it when it is not finished
        Poll,      // the time given has come: poll the player
        Stopped,   // the queue was stopped: end the thread
    };

    struct Next {
        Due due = Due::Stopped;
        Command command;
        ReadStep step;
    };

    void PushCommand(Command command);
    void PushRead(ReadStep step);
    // Puts a step that was not finished back before every other read, so
    // that pages are finished in the order they were asked for.
    void Resume(ReadStep step);

    // Waits for work: a command at once; the poll once pollAt has come, even
    // while reads wait; otherwise the next read step.
    Next Wait(Clock::time_point pollAt);

    // Drops every job not yet taken, and makes Wait answer Stopped from now
    // on; a job's callback that was dropped is never called.
    void Stop();

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Command> commands_;
    std::deque<ReadStep> reads_;
    bool stopped_ = false;
};

// The latest snapshot and the one listener told of each new one.
class SnapshotHub {
  public:
    using Listener = std::function<void(std::shared_ptr<const StateSnapshot>)>;

    // Replaces the listener. Once this returns the one replaced is never
    // called again (it waits for a call in progress); so it must not be
    // called from inside the listener.
    void SetListener(Listener listener);

    // The snapshot published last; null before the first.
    std::shared_ptr<const StateSnapshot> Latest() const;

    // Waits until a first snapshot has been published.
    void WaitForFirst() const;

    // Makes snapshot the latest, then tells the listener, on the caller's
    // thread.
    void Publish(std::shared_ptr<const StateSnapshot> snapshot);

  private:
    mutable std::mutex latestMutex_;  // guards latest_
    mutable std::condition_variable published_;
    std::shared_ptr<const StateSnapshot> latest_;
    // Held while the listener runs, so that a replacement waits for it.
    std::mutex listenerMutex_;
    Listener listener_;
};

}  // namespace zentrel::web
