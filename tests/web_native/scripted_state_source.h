// A state source for the native tests: a player made of a few fields, on a
// thread of its own like the watcher's, that a test scripts (publish a
// state, change it a thousand times a second, hold a command's answer back)
// to drive the server without Windows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/web/state/state_source.h"

class ScriptedStateSource : public zentrel::web::StateSource {
  public:
    ScriptedStateSource();
    ~ScriptedStateSource() override;

    void SetChangeListener(ChangeListener listener) override;
    std::shared_ptr<const zentrel::web::StateSnapshot> Latest() const override;
    void Submit(const zentrel::web::Command& command,
                std::function<void(zentrel::web::CommandStatus)> done) override;
    void ReadPlaylist(int offset, int limit,
                      std::function<void(zentrel::web::PlaylistPage)> done) override;
    bool Attend(std::function<void()> ready) override;
    std::shared_ptr<const void> KeepWatching() override;

    // Publishes this state as the next snapshot, on the source's thread.
    void Publish(const zentrel::web::PlayerState& state);
    // A new snapshot every millisecond until StopChanging.
    void StartChanging();
    void StopChanging();
    // While held, commands wait: their answers come at Release.
    void HoldCommands();
    void Release();

    // A quiet spell: requests wait until it ends with a fresh state,
    // published on the source's thread before they go on.
    void BeQuiet();
    void EndQuietSpell(const zentrel::web::PlayerState& fresh);
    // Requests waiting for the quiet spell to end; open listener tokens.
    int WaitingRequests() const;
    int Listeners() const;

    // The commands submitted, in order.
    std::vector<zentrel::web::Command> Commands() const;
    static zentrel::web::PlayerState Playing();

  private:
    void Run();
    void Post(std::function<void()> job);
    void PublishOnThread(const zentrel::web::PlayerState& state);

    mutable std::mutex
        mutex_;  // guards latest_, jobs_, stopping_, commands_, held_, quiet_, waitingForFresh_
    std::condition_variable wake_;
    std::shared_ptr<const zentrel::web::StateSnapshot> latest_;
    std::deque<std::function<void()>> jobs_;
    std::vector<zentrel::web::Command> commands_;
    std::vector<std::function<void()>> held_;
    bool holding_ = false;
    bool quiet_ = false;
    std::vector<std::function<void()>> waitingForFresh_;
    std::shared_ptr<std::atomic<int>> listeners_ = std::make_shared<std::atomic<int>>(0);
    bool stopping_ = false;

    // Held while the listener runs, so that a replaced one is never called
    // after SetChangeListener returns.
    std::mutex listenerMutex_;
    ChangeListener listener_;

    std::atomic<bool> changing_{false};
    std::thread changer_;
    zentrel::web::PlayerState state_;  // the source's thread only
    std::uint64_t revision_ = 0;
    std::thread thread_;
};
