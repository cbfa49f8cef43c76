// The jobs the server's threads hand the watcher, kept apart from the window
// messages so that it builds anywhere and runs under ThreadSanitizer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace zentrel::web {

// The watcher's work in the order it is due. A command is short and a client
// waits on it, so a command waits at most for one step of a read. A long read
// (a playlist page) is cut into steps, each a small batch of messages, so
// that commands and polls slip in between its batches; and while commands
// keep coming, reads take every other turn, so that clients who send
// commands without pause cannot keep a page from ever being read.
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

    // Waits for work: a command at once, unless a read waits and a command
    // had the last turn; the poll once pollAt has come, even while reads
    // wait; otherwise the next read step.
    Next Wait(Clock::time_point pollAt);

    // Whether the next Wait would hand out a command at once: the commands
    // queued back to back can then share one read of the state.
    bool CommandIsNext();

    // Drops every job not yet taken, and makes Wait answer Stopped from now
    // on; a job's callback that was dropped is never called.
    void Stop();

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Command> commands_;
    std::deque<ReadStep> reads_;
    bool stopped_ = false;
    bool readsTurn_ = false;  // a command had the last turn
};

}  // namespace zentrel::web
