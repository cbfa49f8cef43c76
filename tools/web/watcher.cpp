/*
 * Follows a media player by sending it window messages from one thread, and publishes what it
 * reads as numbered snapshots. Run alternates between queued jobs (commands and playlist pages)
 * and timed polls; a poll connects if needed, reads numbers and texts, and publishes a changed
 * state. mutex_ guards jobs_, stopping_ and latest_, which other threads share; the window, state_
 * and the title cache belong to the watcher's thread. SetChangeListener must come before Start, as
 * listener_ has no lock. The listener and the done callbacks run on the watcher's thread.
 */
#include "tools/web/watcher.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include "remote/message_plan.h"
#include "tools/endpoint/endpoint.h"

namespace zentrel::web {

namespace {

struct TextMessage {
    UINT message;
    Text TrackTexts::*field;
};

const TextMessage kTextMessages[] = {
    {MR_TEXT_NOW_PLAYING, &TrackTexts::nowPlaying},
    {MR_TEXT_TITLE, &TrackTexts::title},
    {MR_TEXT_ARTIST, &TrackTexts::artist},
    {MR_TEXT_ALBUM, &TrackTexts::album},
    {MR_TEXT_GENRE, &TrackTexts::genre},
    {MR_TEXT_YEAR, &TrackTexts::year},
    {MR_TEXT_TRACK, &TrackTexts::track},
    {MR_TEXT_LENGTH, &TrackTexts::lengthText},
};

long long Clamp(long long value, long long low, long long high)
{
    return std::max(low, std::min(value, high));
}

}  // namespace

Watcher::Watcher(WatcherSettings settings) : settings_(std::move(settings)) {}

Watcher::~Watcher()
{
    Stop();
}

void Watcher::SetChangeListener(ChangeListener listener)
{
    listener_ = std::move(listener);
}

void Watcher::Start()
{
    // The first read runs on the thread too: window messages and the title
    // lock belong to one thread for the program's whole life.
    thread_ = std::thread([this] { Run(); });
    // Waits for the first published state, so Latest is not null once Start has returned. Finding
    // no player publishes a state as well, so this does not wait for a player to appear.
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return latest_ != nullptr; });
}

// A job already running is finished before the join returns; those still queued are dropped and
// their done is not called. Calling this from a job or the listener would make the thread join
// itself. A second call finds nothing to join.
void Watcher::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<const StateSnapshot> Watcher::Latest() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

// The job executes the command, polls with texts and only then calls done, so the caller hears the
// result after the watcher has tried to read the new state.
void Watcher::Submit(const Command& command, std::function<void(CommandStatus)> done)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back([this, command, done = std::move(done)] {
            CommandStatus status = Execute(command);
            Poll(true);
            done(status);
        });
    }
    wake_.notify_all();
}

void Watcher::ReadPlaylist(int offset, int limit, std::function<void(PlaylistPage)> done)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(
            [this, offset, limit, done = std::move(done)] { done(Page(offset, limit)); });
    }
    wake_.notify_all();
}

void Watcher::Run()
{
    Poll(true);
    DWORD nextPoll = GetTickCount() + settings_.pollMs;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                if (stopping_) return;
                if (!jobs_.empty()) break;
                // The unsigned difference read as signed stays right when the tick count wraps:
                // with nextPoll at 100 and the count 100 short of the wrap it gives 200; 50 ms
                // after the due time it gives -50.
                long wait = static_cast<long>(nextPoll - GetTickCount());
                if (wait <= 0) break;
                wake_.wait_for(lock, std::chrono::milliseconds(wait));
            }
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
        }
        if (job) {
            // Runs without the lock, so that Submit, ReadPlaylist and Latest do not wait for the
            // player. Queued jobs go before a due poll, and nextPoll stays as it was.
            job();
            continue;
        }
        Poll(false);
        nextPoll = GetTickCount() + settings_.pollMs;
    }
}

// False means a vanished window or a request without an answer. Callers tell them apart by
// window_, which is NULL after the first and unchanged after the second. value is written only
// when an answer came.
bool Watcher::Send(UINT message, WPARAM wParam, LRESULT& value)
{
    if (window_ == NULL) return false;
    SendResult result = SendToEndpoint(window_, message, wParam, settings_.answerTimeoutMs);
    if (result.status == SendStatus::WindowGone) Disconnect();
    if (result.status != SendStatus::Answered) return false;
    value = result.value;
    return true;
}

void Watcher::Disconnect()
{
    window_ = NULL;
    titles_.clear();
}

bool Watcher::Connect()
{
    std::optional<Player> found;
    if (settings_.playerSelector.empty()) {
        found = FindDefaultPlayer();
    } else {
        for (const Player& player : FindAllPlayers()) {
            if (PlayerMatches(player, settings_.playerSelector)) {
                found = player;
                break;
            }
        }
    }
    if (!found) return false;

    window_ = found->window;
    titles_.clear();
    PlayerState fresh;
    fresh.running = true;
    fresh.pid = found->processId;
    fresh.executable = ToUtf8(found->executableName);
    LRESULT maxVolume = 0;
    // Execute limits volumes to this maximum, so a player that does not give it is not taken as
    // connected; the name, by contrast, may be missing.
    if (!Send(MR_MAX_VOLUME, 0, maxVolume)) return false;
    fresh.maxVolume = static_cast<int>(maxVolume);
    TextResult name = RequestText(window_, MR_TEXT_PLAYER_NAME, settings_.answerTimeoutMs);
    if (name.status == SendStatus::Answered && name.value == 1) fresh.name = ToUtf8(name.title);
    connected_ = fresh;
    return window_ != NULL;
}

bool Watcher::ReadNumbers(PlayerState& state)
{
    LRESULT playing = 0, position = 0, length = 0, volume = 0, shuffle = 0, repeat = 0, rating = 0,
            count = 0, current = 0;
    // The chain stops at the first request without an answer, so an unresponsive player costs one
    // timeout and not nine, and state is written only when all nine have answered.
    bool answered = Send(MR_IS_PLAYING, 0, playing) && Send(MR_POSITION_SECONDS, 0, position) &&
                    Send(MR_LENGTH_SECONDS, 0, length) && Send(MR_VOLUME, 0, volume) &&
                    Send(MR_IS_SHUFFLE, 0, shuffle) && Send(MR_IS_REPEAT, 0, repeat) &&
                    Send(MR_RATING, 0, rating) && Send(MR_PL_COUNT, 0, count) &&
                    Send(MR_PL_CURRENT, 0, current);
    if (!answered) return false;
    // Results are signed 32-bit numbers.
    state.playing = static_cast<int>(playing) == 1;
    // The cast keeps the low 32 bits: 0xFFFFFFFF in a 64-bit LRESULT becomes -1, not 4294967295.
    state.position = static_cast<int>(position);
    state.length = static_cast<int>(length);
    state.volume = static_cast<int>(volume);
    state.shuffle = shuffle != 0;
    state.repeat = repeat != 0;
    state.rating = static_cast<int>(rating);
    state.count = static_cast<int>(count);
    state.current = static_cast<int>(current);
    return true;
}

// A text whose request went unanswered, or whose title lock another
// controller kept, keeps its last value rather than flickering to null.
void Watcher::ReadTexts(TrackTexts& texts)
{
    for (const TextMessage& text : kTextMessages) {
        if (window_ == NULL) return;
        TextResult result = RequestText(window_, text.message, settings_.answerTimeoutMs);
        if (result.status == SendStatus::WindowGone) Disconnect();
        if (result.status != SendStatus::Answered || result.lockTimedOut) continue;
        // An answer other than 1 clears the field; only a missing answer keeps the old text.
        texts.*text.field = result.value == 1 ? Text(ToUtf8(result.title)) : std::nullopt;
    }
    if (window_ == NULL) return;
    TextResult art = RequestText(window_, MR_TEXT_ALBUM_ART, settings_.answerTimeoutMs);
    if (art.status == SendStatus::WindowGone) Disconnect();
    if (art.status == SendStatus::Answered && !art.lockTimedOut) {
        texts.artPath = art.value == 1 ? art.title : std::wstring();
    }
}

void Watcher::Poll(bool withTexts)
{
    bool fresh = false;
    if (window_ == NULL || !IsWindow(window_)) {
        Disconnect();
        if (!Connect()) {
            Disconnect();
            Publish(PlayerState());
            return;
        }
        fresh = true;
    }
    // A poll that has just connected starts from what Connect read; a later one copies the last
    // published state, so texts not read this time carry over.
    PlayerState next = fresh ? connected_ : state_;
    if (!ReadNumbers(next)) {
        // A player that is slow to answer keeps its last state; one that
        // has gone is reported at once.
        if (window_ == NULL) Publish(PlayerState());
        return;
    }
    DWORD now = GetTickCount();
    // Each text costs a message, so they are read only on request, after connecting, when the
    // current entry, count or length has changed, or when the interval has passed. The unsigned
    // subtraction holds across the tick count's wrap.
    bool textsDue = withTexts || fresh || next.current != state_.current ||
                    next.count != state_.count || next.length != state_.length ||
                    now - lastTextsAt_ >= settings_.textIntervalMs;
    if (textsDue) {
        ReadTexts(next.texts);
        lastTextsAt_ = now;
        if (window_ == NULL) {
            Publish(PlayerState());
            return;
        }
    }
    // Cached titles are kept by index, and entries may have moved. This comes before Publish,
    // which overwrites the old count in state_.
    if (next.count != state_.count) titles_.clear();
    Publish(next);
}

void Watcher::Publish(const PlayerState& state)
{
    // An unchanged state is not published again, so the revision grows only with a change. The
    // first one goes out even if it equals the empty state_, since Start waits for it. latest_ is
    // read without the lock because only this thread writes it.
    if (latest_ != nullptr && state == state_) return;
    state_ = state;
    auto snapshot = std::make_shared<StateSnapshot>();
    snapshot->revision = ++revision_;
    snapshot->state = state;
    snapshot->json = StateJson(state, snapshot->revision);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latest_ = snapshot;
    }
    wake_.notify_all();
    // Called after the lock is released, so the listener may call Latest or Submit.
    if (listener_) listener_(snapshot);
}

CommandStatus Watcher::Execute(const Command& command)
{
    // Does not connect by itself: the poll that follows each command in Submit looks for a player,
    // so a later command can reach one.
    if (window_ == NULL || !IsWindow(window_)) return CommandStatus::NoPlayer;
    LRESULT value = 0;
    auto send = [&](UINT message, WPARAM wParam = 0) { return Send(message, wParam, value); };
    bool sent = true;
    switch (command.kind) {
        case CommandKind::Play:
            // Play resumes a paused track; the play-pause button does that,
            // and starts a stopped player, whenever the player is not playing.
            sent = send(MR_IS_PLAYING) && (value == 1 || send(MR_PLAY_PAUSE));
            break;
        case CommandKind::Pause:
            // The pause button would resume a paused track: only a playing
            // one gets it.
            sent = send(MR_IS_PLAYING) && (value != 1 || send(MR_PAUSE));
            break;
        case CommandKind::PlayPause:
            sent = send(MR_PLAY_PAUSE);
            break;
        case CommandKind::Stop:
            sent = send(MR_STOP);
            break;
        case CommandKind::Next:
            sent = send(MR_NEXT);
            break;
        case CommandKind::Previous:
            sent = send(MR_PREVIOUS);
            break;
        case CommandKind::QuitPlayer:
            sent = send(MR_EXIT_PLAYER);
            break;
        case CommandKind::SetVolume:
            sent =
                send(MR_SET_VOLUME, static_cast<WPARAM>(Clamp(command.value, 0, state_.maxVolume)));
            break;
        case CommandKind::ChangeVolume:
            // With the volume at 250, a change of 10 and a maximum of 255, this sends 255.
            sent = send(MR_VOLUME) &&
                   send(MR_SET_VOLUME,
                        static_cast<WPARAM>(
                            Clamp(static_cast<int>(value) + command.value, 0, state_.maxVolume)));
            break;
        case CommandKind::Seek:
            sent = send(MR_SEEK_SECONDS,
                        static_cast<WPARAM>(Clamp(command.value, 0, kMaxSeekSeconds)));
            break;
        case CommandKind::SeekBy:
            sent = send(MR_POSITION_SECONDS) &&
                   send(MR_SEEK_SECONDS,
                        static_cast<WPARAM>(
                            Clamp(static_cast<int>(value) + command.value, 0, kMaxSeekSeconds)));
            break;
        case CommandKind::Rate:
            // Relies on the six rating messages having consecutive numbers: 3 sends
            // MR_SET_RATING_0 + 3, and 9 is cut to 5.
            sent = send(MR_SET_RATING_0 + static_cast<UINT>(Clamp(command.value, 0, 5)));
            break;
        case CommandKind::SetShuffle:
        case CommandKind::SetRepeat: {
            bool shuffle = command.kind == CommandKind::SetShuffle;
            // Read first, so that a switch already where it should be is never
            // toggled.
            sent = send(shuffle ? MR_IS_SHUFFLE : MR_IS_REPEAT) &&
                   ((value != 0) == (command.value != 0) ||
                    send(shuffle ? MR_TOGGLE_SHUFFLE : MR_TOGGLE_REPEAT));
            break;
        }
        case CommandKind::PlayEntry:
            // The count is asked for now, since the one in state_ may be as old as the last poll;
            // with 10 entries, 0 to 9 are accepted.
            if (!send(MR_PL_COUNT)) {
                sent = false;
            } else if (command.value < 0 || command.value >= value) {
                return CommandStatus::NoSuchEntry;
            } else {
                sent = send(MR_PL_PLAY_ENTRY, static_cast<WPARAM>(command.value));
            }
            break;
    }
    // A player that did not answer in time may still act; only a vanished
    // one is reported.
    if (!sent && window_ == NULL) return CommandStatus::NoPlayer;
    return CommandStatus::Done;
}

PlaylistPage Watcher::Page(int offset, int limit)
{
    PlaylistPage page;
    // Count and current as the last poll read them: a request costs the
    // player only the titles not yet read.
    if (window_ == NULL) return page;
    page.running = true;
    page.count = state_.count;
    page.current = state_.current;
    if (static_cast<int>(titles_.size()) != page.count) {
        titles_.assign(static_cast<size_t>(std::max(page.count, 0)), std::nullopt);
    }
    // With 120 entries, offset 100 and limit 50 this gives 120, so entries 100 to 119 are
    // returned; an offset past the end returns none.
    int end = std::min(page.count, offset + limit);
    for (int index = offset; index < end; ++index) {
        std::optional<std::string>& title = titles_[static_cast<size_t>(index)];
        if (!title) {
            TextResult result = RequestEntryTitle(window_, index, settings_.answerTimeoutMs);
            if (result.status == SendStatus::WindowGone) Disconnect();
            // Must come before title is used again: Disconnect has cleared titles_, so the
            // reference is no longer valid.
            if (window_ == NULL) return PlaylistPage();
            if (result.status == SendStatus::Answered && !result.lockTimedOut) {
                title = ToUtf8(result.title);
            }
        }
        // A title that could not be read goes out as an empty string but stays unset in titles_,
        // so the next request for it asks the player again.
        page.entries.push_back(PlaylistEntry{index, title.value_or("")});
    }
    return page;
}

}  // namespace zentrel::web
