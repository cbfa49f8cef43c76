/*
 * Plays a scripted player whose state changes, commands and playlist reads run as jobs, in the
 * order posted, on one thread. That thread alone touches state_ and revision_ once it has started,
 * so they need no lock. Each change goes through PublishOnThread, which numbers the state, makes
 * it the latest and then tells the listener. Held commands and requests waiting out a quiet spell
 * are parked in lists of their own until Release or EndQuietSpell lets them go.
 */
#include "scripted_state_source.h"

#include <chrono>

using namespace zentrel::web;

ScriptedStateSource::ScriptedStateSource()
{
    state_ = Playing();
    revision_ = 1;
    auto first = std::make_shared<StateSnapshot>();
    first->revision = revision_;
    first->state = state_;
    first->json = StateJson(state_, revision_);
    latest_ = first;
    // Started last, so that the first snapshot is in place before any job runs and Latest has one
    // from the start.
    thread_ = std::thread([this] { Run(); });
}

ScriptedStateSource::~ScriptedStateSource()
{
    // The changer posts jobs, so it is joined while the queue still works. Jobs left in the queue
    // after that are dropped, because Run looks at stopping_ first.
    StopChanging();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

PlayerState ScriptedStateSource::Playing()
{
    PlayerState state;
    state.running = true;
    state.pid = 4242;
    state.name = "Scripted player";
    state.executable = "scripted.exe";
    state.maxVolume = 255;
    state.playing = true;
    state.volume = 200;
    state.length = 300;
    state.count = 3;
    state.texts.title = "Harbour Lights";
    return state;
}

void ScriptedStateSource::SetChangeListener(ChangeListener listener)
{
    // Waits for a listener call in progress, so a listener must not call this itself: it would
    // deadlock.
    std::lock_guard<std::mutex> lock(listenerMutex_);
    listener_ = std::move(listener);
}

std::shared_ptr<const StateSnapshot> ScriptedStateSource::Latest() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

void ScriptedStateSource::Post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void ScriptedStateSource::Run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Run without mutex_, which jobs lock themselves, as PublishOnThread does.
        job();
    }
}

void ScriptedStateSource::PublishOnThread(const PlayerState& state)
{
    state_ = state;
    auto snapshot = std::make_shared<StateSnapshot>();
    snapshot->revision = ++revision_;
    snapshot->state = state;
    snapshot->json = StateJson(state, snapshot->revision);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before the listener is told, so a listener that calls Latest finds this snapshot
        // or a newer one.
        latest_ = snapshot;
    }
    std::lock_guard<std::mutex> lock(listenerMutex_);
    if (listener_) listener_(snapshot);
}

void ScriptedStateSource::Publish(const PlayerState& state)
{
    Post([this, state] { PublishOnThread(state); });
}

void ScriptedStateSource::StartChanging()
{
    // Set before the thread starts, or its loop could end at once. A second start needs
    // StopChanging first, since assigning over a joinable thread terminates the program.
    changing_ = true;
    changer_ = std::thread([this] {
        while (changing_) {
            Post([this] {
                PlayerState next = state_;
                // Wraps from 999 to 0. state_ is read inside the job, not on the changer's thread.
                next.position = (next.position + 1) % 1000;
                PublishOnThread(next);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

void ScriptedStateSource::StopChanging()
{
    changing_ = false;
    if (changer_.joinable()) changer_.join();
}

void ScriptedStateSource::HoldCommands()
{
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
}

void ScriptedStateSource::Release()
{
    std::vector<std::function<void()>> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
        // Swapped out under the lock and posted after it, because Post locks mutex_ too.
        held.swap(held_);
    }
    for (auto& job : held) Post(std::move(job));
}

std::vector<Command> ScriptedStateSource::Commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

void ScriptedStateSource::Submit(const Command& command, std::function<void(CommandStatus)> done)
{
    auto job = [this, command, done = std::move(done)] {
        PlayerState next = state_;
        if (command.kind == CommandKind::SetVolume) next.volume = static_cast<int>(command.value);
        // Published before the answer, so whoever gets Done can already read the new state.
        PublishOnThread(next);
        done(CommandStatus::Done);
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(command);
        // Checked and parked under one lock; otherwise Release could run in between and leave the
        // job in held_.
        if (holding_) {
            held_.push_back(std::move(job));
            return;
        }
    }
    Post(std::move(job));
}

void ScriptedStateSource::ReadPlaylist(int offset, int limit,
                                       std::function<void(PlaylistPage)> done)
{
    Post([this, offset, limit, done = std::move(done)] {
        PlaylistPage page;
        page.running = state_.running;
        page.count = state_.count;
        page.current = state_.current;
        // With a count of 3, offset 1 and limit 5 give indexes 1 and 2, titled "Entry 2" and
        // "Entry 3"; an offset of 3 gives no entries.
        for (int i = offset; i < state_.count && i < offset + limit; ++i) {
            page.entries.push_back({i, "Entry " + std::to_string(i + 1)});
        }
        done(page);
    });
}

bool ScriptedStateSource::Attend(std::function<void()> ready)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // True means go on now, and ready is never called; otherwise it is kept for EndQuietSpell to
    // call on the source's thread.
    if (!quiet_) return true;
    waitingForFresh_.push_back(std::move(ready));
    return false;
}

std::shared_ptr<const void> ScriptedStateSource::KeepWatching()
{
    std::shared_ptr<std::atomic<int>> listeners = listeners_;
    ++*listeners;
    // The deleter counts down when the last copy goes, and holds the counter itself, so a token
    // may outlive the source.
    return std::shared_ptr<const void>(listeners.get(), [listeners](const void*) { --*listeners; });
}

void ScriptedStateSource::BeQuiet()
{
    std::lock_guard<std::mutex> lock(mutex_);
    quiet_ = true;
}

void ScriptedStateSource::EndQuietSpell(const PlayerState& fresh)
{
    Post([this, fresh] {
        // Published before quiet_ is cleared, so a request let through by Attend cannot find the
        // state from before the spell.
        PublishOnThread(fresh);
        std::vector<std::function<void()>> waiting;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quiet_ = false;
            waiting.swap(waitingForFresh_);
        }
        for (auto& ready : waiting) ready();
    });
}

int ScriptedStateSource::WaitingRequests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(waitingForFresh_.size());
}

int ScriptedStateSource::Listeners() const
{
    return listeners_->load();
}
