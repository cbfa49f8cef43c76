// The hand-over between the server's threads and the watcher's: commands
// before reads but reads in their turn, the poll between read steps,
// nothing lost or run twice while many threads push at once, a listener
// that once replaced is never called again, a late first state that never
// hides a real one, titles served only whole and of their playlist. Plain C++, so that it runs
// natively under ThreadSanitizer, where a data race fails it as surely as a wrong order.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/web/player/job_queue.h"
#include "tools/web/player/snapshot_hub.h"
#include "tools/web/player/title_cache.h"
#include "tools/web/player/watcher_settings.h"

using zentrel::web::JobQueue;
using zentrel::web::SnapshotHub;
using zentrel::web::StateSnapshot;
using zentrel::web::TitleCache;
using zentrel::web::WatcherSettings;
using Due = JobQueue::Due;

namespace {

// Far enough away that a poll is never due by itself.
JobQueue::Clock::time_point Never()
{
    return JobQueue::Clock::now() + std::chrono::hours(1);
}

JobQueue::Clock::time_point Now()
{
    return JobQueue::Clock::now();
}

// Runs what Wait hands out as the watcher does, recording each job's name,
// until the queue is empty (a poll then comes due) or stopped.
std::vector<std::string> Drain(JobQueue& queue, std::vector<std::string>& log)
{
    for (;;) {
        JobQueue::Next next = queue.Wait(Now() + std::chrono::milliseconds(1));
        if (next.due == Due::Command) {
            next.command();
        } else if (next.due == Due::ReadStep) {
            if (!next.step()) queue.Resume(std::move(next.step));
        } else {
            return log;
        }
    }
}

}  // namespace

// A playlist read of three steps is under way when a command comes: the
// command runs at the next step boundary, before the read goes on, and the
// read resumes where it stopped, ahead of a read asked for later.
TEST(JobQueue, ACommandGoesBeforeTheRestOfALongReadAndReadsKeepTheirOrder)
{
    JobQueue queue;
    std::vector<std::string> log;
    int stepsLeft = 3;
    queue.PushRead([&] {
        log.push_back("long read step " + std::to_string(stepsLeft));
        if (stepsLeft == 3) {
            // Submitted from another thread while the read is in progress.
            std::thread client([&] { queue.PushCommand([&] { log.push_back("command"); }); });
            client.join();
        }
        return --stepsLeft == 0;
    });
    queue.PushRead([&] {
        log.push_back("later read");
        return true;
    });
    Drain(queue, log);
    EXPECT_EQ(log, (std::vector<std::string>{"long read step 3", "command", "long read step 2",
                                             "long read step 1", "later read"}));
}

// What Wait hands out, by what is waiting and whether the poll is due.
TEST(JobQueue, WaitHandsOutCommandsThenADuePollThenReads)
{
    struct Case {
        const char* name;
        bool command;
        bool read;
        bool pollDue;
        Due expected;
    };
    const Case cases[] = {
        {"a command before a due poll", true, true, true, Due::Command},
        {"a due poll before a read", false, true, true, Due::Poll},
        {"a read while the poll is not due", false, true, false, Due::ReadStep},
        {"nothing but time: the poll", false, false, true, Due::Poll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobQueue queue;
        if (c.read) queue.PushRead([] { return true; });
        if (c.command) queue.PushCommand([] {});
        EXPECT_EQ(queue.Wait(c.pollDue ? Now() : Never()).due, c.expected);
    }
}

// After a command is taken the watcher asks whether another comes next, to
// read the state once for both: only when the next turn is a command's.
TEST(JobQueue, CommandIsNextOnlyWhenTheNextTurnIsACommands)
{
    struct Case {
        const char* name;
        int commands;
        bool read;
        bool stopped;
        bool expected;
    };
    const Case cases[] = {
        {"a second command behind the first", 2, false, false, true},
        {"the first alone", 1, false, false, false},
        {"a read waits: its turn", 2, true, false, false},
        {"stopped", 2, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobQueue queue;
        if (c.read) queue.PushRead([] { return true; });
        for (int i = 0; i < c.commands; ++i) queue.PushCommand([] {});
        ASSERT_EQ(queue.Wait(Never()).due, Due::Command);
        if (c.stopped) queue.Stop();
        EXPECT_EQ(queue.CommandIsNext(), c.expected);
    }
}

// Clients send commands without pause while a page is read (each command,
// once run, is followed by the next): the read gets every other turn, so it
// finishes while the flood goes on, and a command waits for one step at
// most.
TEST(JobQueue, ReadsTakeTurnsWithCommandsThatNeverStop)
{
    JobQueue queue;
    std::vector<std::string> log;
    int commandsLeft = 8;
    std::function<void()> command = [&] {
        log.push_back("command");
        if (--commandsLeft > 0) queue.PushCommand(command);
    };
    queue.PushCommand(command);
    int stepsLeft = 3;
    queue.PushRead([&] {
        log.push_back(stepsLeft == 1 ? "last read step" : "read step");
        return --stepsLeft == 0;
    });
    Drain(queue, log);
    EXPECT_EQ(log, (std::vector<std::string>{"command", "read step", "command", "read step",
                                             "command", "last read step", "command", "command",
                                             "command", "command", "command"}));
}

// Many clients submit at once while the watcher runs what comes, reads
// resume, and the queue is stopped at the end: each job that ran, ran
// once; the watcher's Wait ends; a job pushed after Stop never runs.
TEST(JobQueue, JobsFromManyThreadsRunOnceAndNoneAfterStop)
{
    JobQueue queue;
    const int kClients = 8;
    const int kJobsEach = 2000;
    std::vector<std::atomic<int>> runs(kClients * kJobsEach * 2);
    std::atomic<int> afterStop{0};

    std::thread watcher([&] {
        for (;;) {
            JobQueue::Next next = queue.Wait(Now() + std::chrono::milliseconds(1));
            if (next.due == Due::Stopped) return;
            if (next.due == Due::Command) next.command();
            if (next.due == Due::ReadStep && !next.step()) queue.Resume(std::move(next.step));
        }
    });
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] {
            for (int i = 0; i < kJobsEach; ++i) {
                size_t id = static_cast<size_t>(client * kJobsEach + i) * 2;
                queue.PushCommand([&, id] { ++runs[id]; });
                auto steps = std::make_shared<int>(2);
                queue.PushRead([&, id, steps] {
                    if (--*steps > 0) return false;
                    ++runs[id + 1];
                    return true;
                });
            }
        });
    }
    for (std::thread& client : clients) client.join();
    // Let the watcher get some way, then stop it with jobs still waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.Stop();
    watcher.join();
    queue.PushCommand([&] { ++afterStop; });
    EXPECT_EQ(queue.Wait(Now()).due, Due::Stopped);

    int ranTwice = 0;
    for (std::atomic<int>& count : runs) ranTwice += count > 1;
    EXPECT_EQ(ranTwice, 0);
    EXPECT_EQ(afterStop, 0);
}

// The server reads Latest from its threads while the watcher publishes and
// the tray swaps the listener: revisions never go back, and a listener is
// never called once SetListener has replaced it.
TEST(SnapshotHub, ReadersSeeNewerSnapshotsAndAReplacedListenerIsNeverCalledAgain)
{
    SnapshotHub hub;
    const std::uint64_t kSnapshots = 20000;
    std::atomic<bool> publishing{true};

    struct Listener {
        std::atomic<bool> replaced{false};
        std::atomic<int> callsAfterReplaced{0};
        std::atomic<int> calls{0};
    };
    std::vector<std::unique_ptr<Listener>> listeners;
    for (int i = 0; i < 200; ++i) listeners.push_back(std::make_unique<Listener>());

    std::thread watcher([&] {
        for (std::uint64_t revision = 1; revision <= kSnapshots; ++revision) {
            auto snapshot = std::make_shared<StateSnapshot>();
            snapshot->revision = revision;
            snapshot->json = "{\"revision\":" + std::to_string(revision) + "}";
            hub.Publish(std::move(snapshot));
        }
        publishing = false;
    });
    std::vector<std::thread> readers;
    std::atomic<int> wentBack{0};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            if (!hub.WaitForFirst(std::chrono::seconds(60))) {
                ++wentBack;
                return;
            }
            std::uint64_t seen = 0;
            while (publishing) {
                std::shared_ptr<const StateSnapshot> latest = hub.Latest();
                if (latest->revision < seen) ++wentBack;
                seen = latest->revision;
            }
        });
    }
    std::thread tray([&] {
        for (auto& listener : listeners) {
            Listener* current = listener.get();
            hub.SetListener([current](std::shared_ptr<const StateSnapshot> snapshot) {
                if (snapshot == nullptr) return;
                ++current->calls;
                if (current->replaced) ++current->callsAfterReplaced;
            });
            // The previous one is replaced now.
            for (auto& earlier : listeners) {
                if (earlier.get() == current) break;
                earlier->replaced = true;
            }
            std::this_thread::yield();
        }
    });
    tray.join();
    watcher.join();
    for (std::thread& reader : readers) reader.join();
    hub.SetListener(nullptr);
    for (auto& listener : listeners) listener->replaced = true;
    hub.Publish(std::make_shared<StateSnapshot>());

    EXPECT_EQ(wentBack, 0);
    int callsAfterReplaced = 0;
    for (auto& listener : listeners) callsAfterReplaced += listener->callsAfterReplaced;
    EXPECT_EQ(callsAfterReplaced, 0);
    EXPECT_EQ(hub.Latest()->revision, 0u);
}

// A stand-in for a late first state is published only while none has
// been; WaitForFirst ends at its bound when none comes.
TEST(SnapshotHub, ALateFirstStateNeverHidesOneThatCame)
{
    SnapshotHub hub;
    EXPECT_FALSE(hub.WaitForFirst(std::chrono::milliseconds(1)));
    std::vector<std::uint64_t> told;
    hub.SetListener(
        [&](std::shared_ptr<const StateSnapshot> snapshot) { told.push_back(snapshot->revision); });

    auto standIn = std::make_shared<StateSnapshot>();
    EXPECT_TRUE(hub.PublishIfFirst(standIn));
    EXPECT_TRUE(hub.WaitForFirst(std::chrono::milliseconds(0)));
    auto real = std::make_shared<StateSnapshot>();
    real->revision = 1;
    hub.Publish(real);
    EXPECT_FALSE(hub.PublishIfFirst(std::make_shared<StateSnapshot>()));
    EXPECT_EQ(hub.Latest(), real);
    EXPECT_EQ(told, (std::vector<std::uint64_t>{0, 1}));
    hub.SetListener(nullptr);
}

// The watcher and a stand-in race for the first state: whichever wins, the
// listener's last word is the latest, never an older one after a newer.
TEST(SnapshotHub, ListenersSeeSnapshotsInTheOrderTheyBecameLatest)
{
    for (int round = 0; round < 200; ++round) {
        SnapshotHub hub;
        std::mutex toldMutex;
        std::vector<std::shared_ptr<const StateSnapshot>> told;
        hub.SetListener([&](std::shared_ptr<const StateSnapshot> snapshot) {
            std::lock_guard<std::mutex> lock(toldMutex);
            told.push_back(std::move(snapshot));
        });
        std::thread watcher([&] {
            auto real = std::make_shared<StateSnapshot>();
            real->revision = 1;
            hub.Publish(real);
        });
        hub.PublishIfFirst(std::make_shared<StateSnapshot>());
        watcher.join();
        hub.SetListener(nullptr);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back(), hub.Latest()) << "round " << round;
    }
}

// A page is served from the cache only when every title in it was read for
// a playlist of the count asked; a title stored for another count is lost.
TEST(TitleCache, APageIsServedOnlyWholeAndOfItsPlaylist)
{
    TitleCache cache;
    EXPECT_FALSE(cache.Page(0, 0, 10)) << "nothing read yet, not even the count";
    cache.Reset(5);
    for (int i = 0; i < 3; ++i) cache.Store(5, i, "t" + std::to_string(i));
    cache.Store(4, 3, "of another playlist");

    struct Case {
        const char* name;
        int count, offset, limit;
        std::vector<std::string> titles;  // empty with served false
        bool served;
    };
    const Case cases[] = {
        {"all read", 5, 0, 3, {"t0", "t1", "t2"}, true},
        {"the middle", 5, 1, 1, {"t1"}, true},
        {"one not read", 5, 2, 2, {}, false},
        {"the title stored for another count", 5, 3, 1, {}, false},
        {"another count", 6, 0, 3, {}, false},
        {"beyond the end: empty", 5, 7, 3, {}, true},
        {"a limit past the end, titles unread", 5, 0, 1000, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = cache.Page(c.count, c.offset, c.limit);
        ASSERT_EQ(page.has_value(), c.served);
        if (!page) continue;
        std::vector<std::string> titles;
        for (const auto& entry : *page) titles.push_back(entry.title);
        EXPECT_EQ(titles, c.titles);
        if (!page->empty()) EXPECT_EQ(page->front().index, c.offset);
    }
    cache.Reset(5);
    EXPECT_FALSE(cache.Page(5, 0, 1)) << "a reset forgets";
}

// The watcher's defaults, as docs/web.md and --help give them.
TEST(WatcherSettings, DefaultsAreTheDocumentedOnes)
{
    WatcherSettings defaults;
    EXPECT_EQ(defaults.pollMs, 250u);
    EXPECT_EQ(defaults.changeCheckMs, 25u);
    EXPECT_EQ(defaults.textIntervalMs, 10000u);
    EXPECT_EQ(defaults.quietAfterMs, 10000u);
    EXPECT_EQ(defaults.quietPollMs, 1000u);
    EXPECT_EQ(defaults.answerTimeoutMs, 1000u);
    EXPECT_EQ(defaults.startWaitMs, 1000u);
    EXPECT_TRUE(defaults.playerSelector.empty());
}
