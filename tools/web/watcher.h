// The one thread that talks to the plug-in. It keeps the latest state,
// publishes a new snapshot on every change, and runs the commands and
// playlist reads that requests hand it, so that the messages reaching the
// plug-in do not grow with the number of clients.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/web/state.h"
#include "tools/web/state_source.h"

namespace zentrel::web {

struct WatcherSettings {
    std::wstring playerSelector;  // --player; empty: the default player
    unsigned pollMs = 250;
    unsigned textIntervalMs = 2000;
    unsigned answerTimeoutMs = 1000;
};

class Watcher : public StateSource {
  public:
    using ChangeListener = std::function<void(std::shared_ptr<const StateSnapshot>)>;

    explicit Watcher(WatcherSettings settings);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Called on the watcher's thread with each new snapshot; set before
    // Start.
    void SetChangeListener(ChangeListener listener);

    // Reads the state once (so that the first requests find it), then
    // starts the thread.
    void Start();
    // Finishes the job in hand and ends the thread; the callbacks of jobs
    // not yet begun are dropped.
    void Stop();

    std::shared_ptr<const StateSnapshot> Latest() const;

    // Runs the command on the watcher's thread, reads the state again,
    // publishes it, then calls done there.
    void Submit(const Command& command, std::function<void(CommandStatus)> done);

    // Entry titles from offset, at most limit of them; done is called on the
    // watcher's thread.
    void ReadPlaylist(int offset, int limit, std::function<void(PlaylistPage)> done);

  private:
    void Run();
    void Poll(bool withTexts);
    bool Connect();
    bool ReadNumbers(PlayerState& state);
    void ReadTexts(TrackTexts& texts);
    CommandStatus Execute(const Command& command);
    PlaylistPage Page(int offset, int limit);
    void Publish(const PlayerState& state);
    void Disconnect();
    bool Send(UINT message, WPARAM wParam, LRESULT& value);

    WatcherSettings settings_;
    ChangeListener listener_;

    mutable std::mutex mutex_;  // guards latest_, jobs_, stopping_
    std::condition_variable wake_;
    std::shared_ptr<const StateSnapshot> latest_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;

    // Only the watcher's thread touches these.
    HWND window_ = NULL;
    PlayerState state_;
    PlayerState connected_;  // what Connect learnt of the player just found
    std::uint64_t revision_ = 0;
    DWORD lastTextsAt_ = 0;
    std::vector<std::optional<std::string>> titles_;  // the playlist's, as read so far
};

}  // namespace zentrel::web
