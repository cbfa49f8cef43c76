// The one thread that talks to the plug-in. It keeps the latest state,
// publishes a new snapshot on every change, and runs the commands and
// playlist reads that requests hand it, so that the messages reaching the
// plug-in do not grow with the number of clients.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/endpoint/endpoint.h"
#include "tools/web/player/job_queue.h"
#include "tools/web/player/snapshot_hub.h"
#include "tools/web/player/title_cache.h"
#include "tools/web/player/watcher_settings.h"
#include "tools/web/state/state.h"
#include "tools/web/state/state_source.h"

namespace zentrel::web {

class Watcher : public StateSource {
  public:
    explicit Watcher(WatcherSettings settings);
    ~Watcher() override;
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    void SetChangeListener(ChangeListener listener) override;

    // Starts the thread and waits for its first state, at most
    // startWaitMs (so that the first requests find it read); beyond that
    // the state is what is known so far: the player found, not answering.
    void Start();
    // Finishes the job in hand and ends the thread; the callbacks of jobs
    // not yet begun are dropped.
    void Stop();

    std::shared_ptr<const StateSnapshot> Latest() const override;

    // Runs the command on the watcher's thread before any playlist read,
    // reads the state again (once for commands queued back to back),
    // publishes it, then calls done there. A command
    // the player did not take within answerTimeoutMs of its submission is
    // never sent later: done gets PlayerNotAnswering.
    void Submit(const Command& command, std::function<void(CommandStatus)> done) override;

    // Entry titles from offset, at most limit of them. A page whose titles
    // have all been read is answered at once, on the caller's thread; any
    // other is read a small batch at a time, taking turns with commands,
    // and done is called on the watcher's thread.
    void ReadPlaylist(int offset, int limit, std::function<void(PlaylistPage)> done) override;

    // After a quiet spell the request waits for one read of everything,
    // which the requests that arrive meanwhile share.
    bool Attend(std::function<void()> ready) override;
    std::shared_ptr<const void> KeepWatching() override;

  private:
    struct PageRead;
    // The entry a track's texts belong to, as the player names it.
    struct EntryIdentity {
        int index = -1;
        // Unread when another controller kept the title lock: then the
        // index alone tells.
        std::optional<std::wstring> title;
        bool SameEntryAs(const EntryIdentity& other) const
        {
            return index == other.index && (!title || !other.title || *title == *other.title);
        }
    };

    void Run();
    bool SomeoneListens() const;
    // The read that ends a quiet spell, then the requests that waited.
    void Freshen();
    void Poll(bool withTexts);
    // Asks the numbers that show a change; polls when one did.
    void CheckForChange();
    bool Connect();
    bool ReadNumbers(PlayerState& state);
    bool ReadIdentity(EntryIdentity& identity);
    void ReadTexts(TrackTexts& texts);
    CommandStatus Execute(const Command& command, JobQueue::Clock::time_point deadline);
    // The state read once after the commands run so far, then their answers.
    void AnswerCommands();
    bool ReadPageBatch(PageRead& read);
    // The title of index, read under the lock already held.
    SendStatus ReadEntryTitle(int index, std::string& title);
    void Publish(const PlayerState& state);
    void PublishNotAnswering();
    void Disconnect();
    bool Send(UINT message, WPARAM wParam, LRESULT& value);
    bool SendBy(UINT message, WPARAM wParam, LRESULT& value, JobQueue::Clock::time_point deadline);

    WatcherSettings settings_;
    JobQueue jobs_;
    SnapshotHub snapshots_;
    TitleCache titles_;  // written on the watcher's thread, read on any
    std::thread thread_;

    // What Start serves when the first state is late: the player Connect
    // found, before it answered.
    mutable std::mutex knownMutex_;
    PlayerState known_;

    // Event streams open: their tokens count it down, perhaps after the
    // watcher is gone.
    std::shared_ptr<std::atomic<int>> listeners_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<JobQueue::Clock::rep> lastRequestAt_{0};
    std::atomic<bool> quiet_{false};  // written on the watcher's thread
    std::mutex freshMutex_;
    std::vector<std::function<void()>> waitingForFresh_;

    // Only the watcher's thread touches these.
    struct AnsweredCommand {
        std::function<void(CommandStatus)> done;
        CommandStatus status;
    };
    std::vector<AnsweredCommand> answered_;  // run, waiting for the state's read
    HWND window_ = NULL;
    std::uint64_t connection_ = 0;  // counts the players connected to
    bool textsPending_ = false;     // the track moved while its texts were read
    PlayerState state_;
    bool published_ = false;
    PlayerState connected_;  // what Connect learnt of the player just found
    std::uint64_t revision_ = 0;
    DWORD lastTextsAt_ = 0;
};

}  // namespace zentrel::web
