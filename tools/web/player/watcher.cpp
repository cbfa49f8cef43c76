#include "tools/web/player/watcher.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include "protocol/remote_messages.h"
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

using Clock = JobQueue::Clock;

// Titles asked of the player per step of a playlist read, under one take of
// the title lock: about 0.3 ms each under Wine, so a command waits a few
// milliseconds at most.
const int kTitleBatch = 16;

// How often the track is read again when it changed during the read.
const int kTrackReadAttempts = 3;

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
    snapshots_.SetListener(std::move(listener));
}

void Watcher::Start()
{
    // The first read runs on the thread too: window messages and the title
    // lock belong to one thread for the program's whole life.
    thread_ = std::thread([this] { Run(); });
    if (snapshots_.WaitForFirst(std::chrono::milliseconds(settings_.startWaitMs))) return;
    // Revision 0: whatever the thread publishes next is newer.
    auto snapshot = std::make_shared<StateSnapshot>();
    {
        std::lock_guard<std::mutex> lock(knownMutex_);
        snapshot->state = known_;
    }
    snapshot->json = StateJson(snapshot->state, snapshot->revision);
    snapshots_.PublishIfFirst(std::move(snapshot));
}

void Watcher::Stop()
{
    jobs_.Stop();
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<const StateSnapshot> Watcher::Latest() const
{
    return snapshots_.Latest();
}

void Watcher::Submit(const Command& command, std::function<void(CommandStatus)> done)
{
    // The limit runs from here, not from when the watcher takes the command:
    // a client waits at most about answerTimeoutMs, however long the queue.
    auto deadline = Clock::now() + std::chrono::milliseconds(settings_.answerTimeoutMs);
    jobs_.PushCommand([this, command, deadline, done = std::move(done)]() mutable {
        // Checked just before the send: the client that set it has been told
        // the command failed, and relies on that.
        CommandStatus status = CommandStatus::DeadlinePassed;
        if (!command.notAfter || std::chrono::system_clock::now() <= *command.notAfter) {
            status = Execute(command, deadline);
        }
        // Answered by Run once no command comes next: commands queued back
        // to back share the read of the state after them, so that under a
        // stream of commands each costs its own messages, not a whole read
        // more.
        answered_.push_back(AnsweredCommand{std::move(done), status});
        if (status == CommandStatus::PlayerNotAnswering) AnswerCommands();
    });
}

void Watcher::AnswerCommands()
{
    std::vector<AnsweredCommand> answered;
    answered.swap(answered_);
    bool silent = false, ran = false;
    for (const AnsweredCommand& command : answered) {
        silent = silent || command.status == CommandStatus::PlayerNotAnswering;
        ran = ran || command.status != CommandStatus::DeadlinePassed;
    }
    if (silent) {
        // No poll now: it would only wait out the same silence.
        PublishNotAnswering();
    } else if (ran) {
        // The numbers tell whether the track changed, and the texts are
        // read then; a command that leaves the track (volume, seek) costs
        // the player no text requests, and its client no wait for them.
        Poll(false);
    }
    for (AnsweredCommand& command : answered) command.done(command.status);
}

// A page being read, a batch at a time.
struct Watcher::PageRead {
    int offset = 0;
    int limit = 0;
    std::function<void(PlaylistPage)> done;
    bool started = false;
    std::uint64_t connection = 0;  // the player it is read from
    int next = 0;                  // the next index to take
    bool playerSilent = false;     // a title went unanswered: ask no more
    PlaylistPage page;
};

void Watcher::ReadPlaylist(int offset, int limit, std::function<void(PlaylistPage)> done)
{
    // Titles already read wait for no one: not for a command held at the
    // player, nor for the reads before this one.
    std::shared_ptr<const StateSnapshot> latest = snapshots_.Latest();
    if (latest != nullptr && latest->state.running) {
        std::optional<std::vector<PlaylistEntry>> entries =
            titles_.Page(latest->state.count, std::max(offset, 0), std::max(limit, 0));
        if (entries) {
            PlaylistPage page;
            page.running = true;
            page.count = latest->state.count;
            page.current = latest->state.current;
            page.entries = std::move(*entries);
            done(std::move(page));
            return;
        }
    }
    auto read = std::make_shared<PageRead>();
    read->offset = std::max(offset, 0);
    read->limit = std::max(limit, 0);
    read->done = std::move(done);
    jobs_.PushRead([this, read] { return ReadPageBatch(*read); });
}

bool Watcher::Attend(std::function<void()> ready)
{
    lastRequestAt_.store(Clock::now().time_since_epoch().count());
    if (!quiet_.load()) return true;
    {
        std::lock_guard<std::mutex> lock(freshMutex_);
        waitingForFresh_.push_back(std::move(ready));
        // The read already asked for is theirs too.
        if (waitingForFresh_.size() > 1) return false;
    }
    jobs_.PushCommand([this] { Freshen(); });
    return false;
}

std::shared_ptr<const void> Watcher::KeepWatching()
{
    std::shared_ptr<std::atomic<int>> listeners = listeners_;
    ++*listeners;
    // A stream that opens in a quiet spell ends it now, not at the next
    // slow poll.
    if (quiet_.load()) jobs_.PushCommand([] {});
    return std::shared_ptr<const void>(listeners.get(), [listeners](const void*) { --*listeners; });
}

bool Watcher::SomeoneListens() const
{
    if (listeners_->load() > 0) return true;
    Clock::time_point last{Clock::duration(lastRequestAt_.load())};
    return Clock::now() - last < std::chrono::milliseconds(settings_.quietAfterMs);
}

void Watcher::Freshen()
{
    Poll(true);
    quiet_.store(false);
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard<std::mutex> lock(freshMutex_);
        waiting.swap(waitingForFresh_);
    }
    for (auto& ready : waiting) ready();
}

void Watcher::Run()
{
    Poll(true);
    auto pollAt = Clock::now() + std::chrono::milliseconds(settings_.pollMs);
    auto checkAt = Clock::now() + std::chrono::milliseconds(settings_.changeCheckMs);
    const auto quietPoll =
        std::chrono::milliseconds(std::max(settings_.quietPollMs, settings_.pollMs));
    for (;;) {
        bool quiet = !SomeoneListens();
        if (quiet != quiet_.load()) {
            quiet_.store(quiet);
            // Back to the close watch: the first check at once.
            if (!quiet) {
                checkAt = Clock::now();
                pollAt = std::min(pollAt, checkAt + std::chrono::milliseconds(settings_.pollMs));
            }
        }
        // While nobody listens, only the slow poll.
        auto pollDue = quiet ? std::min(pollAt, Clock::now() + quietPoll) : pollAt;
        JobQueue::Next next = jobs_.Wait(quiet ? pollDue : std::min(pollDue, checkAt));
        switch (next.due) {
            case JobQueue::Due::Stopped:
                return;
            case JobQueue::Due::Command:
                next.command();
                if (!answered_.empty() && !jobs_.CommandIsNext()) AnswerCommands();
                break;
            case JobQueue::Due::ReadStep:
                // A read that slipped in behind the commands: they are
                // answered first.
                if (!answered_.empty()) AnswerCommands();
                if (!next.step()) jobs_.Resume(std::move(next.step));
                break;
            case JobQueue::Due::Poll:
                if (!answered_.empty()) AnswerCommands();
                if (quiet_.load() || Clock::now() >= pollAt) {
                    Poll(false);
                    pollAt =
                        Clock::now() +
                        (quiet_.load() ? quietPoll : std::chrono::milliseconds(settings_.pollMs));
                } else {
                    CheckForChange();
                }
                checkAt = Clock::now() + std::chrono::milliseconds(settings_.changeCheckMs);
                break;
        }
    }
}

bool Watcher::Send(UINT message, WPARAM wParam, LRESULT& value)
{
    return SendBy(message, wParam, value,
                  Clock::now() + std::chrono::milliseconds(settings_.answerTimeoutMs));
}

bool Watcher::SendBy(UINT message, WPARAM wParam, LRESULT& value, Clock::time_point deadline)
{
    if (window_ == NULL) return false;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    SendResult result = SendToEndpoint(window_, message, wParam, static_cast<UINT>(left));
    if (result.status == SendStatus::WindowGone) Disconnect();
    if (result.status != SendStatus::Answered) return false;
    value = result.value;
    return true;
}

void Watcher::Disconnect()
{
    window_ = NULL;
    titles_.Reset(-1);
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
    ++connection_;
    titles_.Reset(-1);
    PlayerState fresh;
    fresh.running = true;
    fresh.pid = found->processId;
    fresh.executable = ToUtf8(found->executableName);
    {
        std::lock_guard<std::mutex> lock(knownMutex_);
        known_ = fresh;
        known_.responding = false;  // until it has answered
    }
    LRESULT maxVolume = 0;
    if (!Send(MR_MAX_VOLUME, 0, maxVolume)) {
        if (window_ != NULL) {
            // A player that hangs from the start: named, but not answering;
            // the next poll tries it again.
            fresh.responding = false;
            Publish(fresh);
        }
        return false;
    }
    fresh.maxVolume = static_cast<int>(maxVolume);
    TextResult name = RequestText(window_, MR_TEXT_PLAYER_NAME, settings_.answerTimeoutMs);
    if (name.status == SendStatus::Answered && name.value == 1) fresh.name = ToUtf8(name.title);
    connected_ = fresh;
    return window_ != NULL;
}

// The current index comes first: everything read after it, up to the
// identity read after the texts, belongs to that entry when both agree.
bool Watcher::ReadNumbers(PlayerState& state)
{
    LRESULT current = 0, playing = 0, position = 0, length = 0, volume = 0, shuffle = 0, repeat = 0,
            rating = 0, count = 0;
    bool answered = Send(MR_PL_CURRENT, 0, current) && Send(MR_IS_PLAYING, 0, playing) &&
                    Send(MR_POSITION_SECONDS, 0, position) && Send(MR_LENGTH_SECONDS, 0, length) &&
                    Send(MR_VOLUME, 0, volume) && Send(MR_IS_SHUFFLE, 0, shuffle) &&
                    Send(MR_IS_REPEAT, 0, repeat) && Send(MR_RATING, 0, rating) &&
                    Send(MR_PL_COUNT, 0, count);
    if (!answered) return false;
    // Results are signed 32-bit numbers.
    state.playing = static_cast<int>(playing) == 1;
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

bool Watcher::ReadIdentity(EntryIdentity& identity)
{
    LRESULT current = 0;
    if (!Send(MR_PL_CURRENT, 0, current)) return false;
    identity.index = static_cast<int>(current);
    TextResult title = RequestEntryTitle(window_, identity.index, settings_.answerTimeoutMs);
    if (title.status == SendStatus::WindowGone) Disconnect();
    if (title.status != SendStatus::Answered) return false;
    identity.title = title.lockTimedOut ? std::nullopt : std::optional(title.title);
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
        texts.*text.field = result.value == 1 ? Text(ToUtf8(result.title)) : std::nullopt;
    }
    if (window_ == NULL) return;
    TextResult art = RequestText(window_, MR_TEXT_ALBUM_ART, settings_.answerTimeoutMs);
    if (art.status == SendStatus::WindowGone) Disconnect();
    if (art.status == SendStatus::Answered && !art.lockTimedOut) {
        texts.artPath = art.value == 1 ? art.title : std::wstring();
    }
}

void Watcher::CheckForChange()
{
    if (window_ == NULL || !state_.running || !state_.responding || textsPending_) {
        return Poll(false);
    }
    struct Number {
        UINT message;
        int PlayerState::*field;
    };
    // The entry first, as in a poll; the position moves by itself and waits
    // for the poll.
    static const Number kNumbers[] = {
        {MR_PL_CURRENT, &PlayerState::current},
        {MR_VOLUME, &PlayerState::volume},
        {MR_RATING, &PlayerState::rating},
        {MR_PL_COUNT, &PlayerState::count},
    };
    LRESULT value = 0;
    for (const Number& number : kNumbers) {
        if (!Send(number.message, 0, value)) return Poll(false);
        if (static_cast<int>(value) != state_.*number.field) return Poll(false);
    }
    struct Switch {
        UINT message;
        bool PlayerState::*field;
        bool (*meaning)(LRESULT);
    };
    static const Switch kSwitches[] = {
        {MR_IS_PLAYING, &PlayerState::playing, [](LRESULT v) { return static_cast<int>(v) == 1; }},
        {MR_IS_SHUFFLE, &PlayerState::shuffle, [](LRESULT v) { return v != 0; }},
        {MR_IS_REPEAT, &PlayerState::repeat, [](LRESULT v) { return v != 0; }},
    };
    for (const Switch& flag : kSwitches) {
        if (!Send(flag.message, 0, value)) return Poll(false);
        if (flag.meaning(value) != state_.*flag.field) return Poll(false);
    }
    if (GetTickCount() - lastTextsAt_ >= settings_.textIntervalMs) Poll(false);
}

void Watcher::Poll(bool withTexts)
{
    bool fresh = false;
    if (window_ == NULL || !IsWindow(window_)) {
        Disconnect();
        if (!Connect()) {
            // Connect published a player that hangs; any other miss is no
            // player at all.
            bool hanging = window_ != NULL;
            Disconnect();
            if (!hanging) Publish(PlayerState());
            return;
        }
        fresh = true;
    }
    PlayerState next = fresh ? connected_ : state_;
    // Unanswered: one that has gone is reported at once; one that hangs
    // keeps what it said last, marked as not answering.
    auto unanswered = [this] {
        if (window_ == NULL) {
            Publish(PlayerState());
        } else {
            PublishNotAnswering();
        }
    };
    if (!ReadNumbers(next)) {
        if (!fresh || window_ == NULL) return unanswered();
        // A player just found that stops answering: what is known of it,
        // never the state of the one before.
        PlayerState silent = connected_;
        silent.responding = false;
        return Publish(silent);
    }
    DWORD now = GetTickCount();
    bool textsDue = withTexts || fresh || textsPending_ || next.current != state_.current ||
                    next.count != state_.count || next.length != state_.length;
    // A stream's title changes with no number: now and then the now-playing
    // text alone tells whether to read the rest (one text instead of about
    // seventeen on the player's thread). It waits while nobody listens: the
    // read that ends the quiet spell has the texts.
    if (!textsDue && !quiet_.load() && now - lastTextsAt_ >= settings_.textIntervalMs) {
        TextResult nowPlaying =
            RequestText(window_, MR_TEXT_NOW_PLAYING, settings_.answerTimeoutMs);
        if (nowPlaying.status == SendStatus::WindowGone) Disconnect();
        if (window_ == NULL) return unanswered();
        // Unanswered, or the title lock kept: asked again at the next poll.
        if (nowPlaying.status == SendStatus::Answered && !nowPlaying.lockTimedOut) {
            Text text = nowPlaying.value == 1 ? Text(ToUtf8(nowPlaying.title)) : std::nullopt;
            textsDue = text != state_.texts.nowPlaying;
            if (!textsDue) lastTextsAt_ = now;
        }
    }
    if (textsDue) {
        // The texts are separate requests, and the track may change between
        // them: read again until the entry is the same before and after.
        bool agreed = false;
        for (int attempt = 0; attempt < kTrackReadAttempts && !agreed; ++attempt) {
            if (attempt > 0 && !ReadNumbers(next)) return unanswered();
            EntryIdentity before, after;
            before.index = next.current;
            TrackTexts texts = next.texts;
            TextResult title = RequestEntryTitle(window_, next.current, settings_.answerTimeoutMs);
            if (title.status == SendStatus::WindowGone) Disconnect();
            if (window_ == NULL) return unanswered();
            if (!title.lockTimedOut) before.title = title.title;
            ReadTexts(texts);
            if (window_ == NULL) return unanswered();
            if (!ReadIdentity(after)) return unanswered();
            agreed = before.SameEntryAs(after);
            if (agreed) next.texts = texts;
        }
        // Still moving: publish nothing rather than a mix of two tracks, and
        // read the texts at the next poll. A player just found has no
        // earlier texts to mix with: its numbers go out, with its texts
        // unknown until they agree.
        textsPending_ = !agreed;
        if (!agreed && !fresh) return;
        if (agreed) lastTextsAt_ = now;
    }
    next.responding = true;
    if (next.count != state_.count || next.count != titles_.Count()) titles_.Reset(next.count);
    Publish(next);
}

void Watcher::PublishNotAnswering()
{
    if (!state_.running) return;
    PlayerState silent = state_;
    silent.responding = false;
    Publish(silent);
}

void Watcher::Publish(const PlayerState& state)
{
    if (published_ && state == state_) return;
    published_ = true;
    state_ = state;
    auto snapshot = std::make_shared<StateSnapshot>();
    snapshot->revision = ++revision_;
    snapshot->state = state;
    snapshot->json = StateJson(state, snapshot->revision);
    snapshots_.Publish(std::move(snapshot));
}

CommandStatus Watcher::Execute(const Command& command, Clock::time_point deadline)
{
    if (window_ == NULL || !IsWindow(window_)) return CommandStatus::NoPlayer;
    LRESULT value = 0;
    auto send = [&](UINT message, WPARAM wParam = 0) {
        return SendBy(message, wParam, value, deadline);
    };
    // NOTE: a message whose wait timed out may still be handled when the player
    // wakes. So every command asks the player something first, and a player
    // that hangs gets a question, never a command that it would carry out later
    // behind the client's back.
    auto answers = [&] { return send(MR_IS_PLAYING); };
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
            sent = answers() && send(MR_PLAY_PAUSE);
            break;
        case CommandKind::Stop:
            sent = answers() && send(MR_STOP);
            break;
        case CommandKind::Next:
            sent = answers() && send(MR_NEXT);
            break;
        case CommandKind::Previous:
            sent = answers() && send(MR_PREVIOUS);
            break;
        case CommandKind::QuitPlayer:
            sent = answers() && send(MR_EXIT_PLAYER);
            break;
        case CommandKind::SetVolume:
            sent =
                answers() &&
                send(MR_SET_VOLUME, static_cast<WPARAM>(Clamp(command.value, 0, state_.maxVolume)));
            break;
        case CommandKind::ChangeVolume:
            sent = send(MR_VOLUME) &&
                   send(MR_SET_VOLUME,
                        static_cast<WPARAM>(
                            Clamp(static_cast<int>(value) + command.value, 0, state_.maxVolume)));
            break;
        case CommandKind::Seek:
            sent = answers() && send(MR_SEEK_SECONDS,
                                     static_cast<WPARAM>(Clamp(command.value, 0, kMaxSeekSeconds)));
            break;
        case CommandKind::SeekBy:
            sent = send(MR_POSITION_SECONDS) &&
                   send(MR_SEEK_SECONDS,
                        static_cast<WPARAM>(
                            Clamp(static_cast<int>(value) + command.value, 0, kMaxSeekSeconds)));
            break;
        case CommandKind::Rate:
            sent =
                answers() && send(MR_SET_RATING_0 + static_cast<UINT>(Clamp(command.value, 0, 5)));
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
            if (!send(MR_PL_COUNT)) {
                sent = false;
            } else if (command.value < 0 || command.value >= value) {
                return CommandStatus::NoSuchEntry;
            } else {
                sent = send(MR_PL_PLAY_ENTRY, static_cast<WPARAM>(command.value));
            }
            break;
    }
    if (sent) return CommandStatus::Done;
    if (window_ == NULL) return CommandStatus::NoPlayer;
    // NOTE: when the player stops answering between the question and the
    // command, the command is in its queue and may still run when it wakes;
    // the client is told it was not taken, which it was not, in time.
    return CommandStatus::PlayerNotAnswering;
}

// Titles already read cost nothing; a batch is the titles asked of the
// player, few enough that a command waits only milliseconds behind it.
bool Watcher::ReadPageBatch(PageRead& read)
{
    if (window_ == NULL) {
        read.done(PlaylistPage());
        return true;
    }
    // Count and current as the last poll read them: a request costs the
    // player only the titles not yet read. A page begun on another
    // playlist, or another player, starts again.
    if (!read.started || read.connection != connection_ || read.page.count != state_.count) {
        read.started = true;
        read.connection = connection_;
        read.next = read.offset;
        read.page = PlaylistPage();
        read.page.running = true;
        read.page.count = state_.count;
    }
    PlaylistPage& page = read.page;
    if (titles_.Count() != page.count) titles_.Reset(page.count);
    int end = static_cast<int>(std::min<long long>(page.count, 0LL + read.offset + read.limit));
    // One take of the title lock for the batch: taking it is a round trip
    // of its own under Wine, as dear as the title.
    std::optional<TitleLock> lock;
    int asked = 0;
    while (read.next < end && asked < kTitleBatch) {
        std::optional<std::string> title = titles_.Title(read.next);
        if (!title && !read.playerSilent) {
            ++asked;
            if (!lock) lock.emplace(window_, settings_.answerTimeoutMs);
            std::string text;
            SendStatus status =
                lock->Held() ? ReadEntryTitle(read.next, text) : SendStatus::TimedOut;
            if (window_ == NULL) {
                read.done(PlaylistPage());
                return true;
            }
            if (status == SendStatus::Answered) {
                titles_.Store(page.count, read.next, text);
                title = std::move(text);
            }
            // One wait is enough: the rest of this page goes without the
            // titles of a player that hangs, or of a lock that another
            // controller keeps.
            read.playerSilent = status != SendStatus::Answered;
        }
        page.entries.push_back(PlaylistEntry{read.next, title.value_or("")});
        ++read.next;
    }
    if (read.next < end) return false;
    page.current = state_.current;
    read.done(std::move(page));
    return true;
}

SendStatus Watcher::ReadEntryTitle(int index, std::string& title)
{
    SendResult sent = SendToEndpoint(window_, MR_PL_ENTRY_TITLE, static_cast<WPARAM>(index),
                                     settings_.answerTimeoutMs);
    if (sent.status == SendStatus::WindowGone) Disconnect();
    if (sent.status == SendStatus::Answered) title = ToUtf8(ReadTitle(window_));
    return sent.status;
}

}  // namespace zentrel::web
