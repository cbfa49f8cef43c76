// The hand-over between the server's threads and the watcher's: commands
// before reads, the poll between read steps, nothing lost or run twice
// while many threads push at once, and a listener that once replaced is
// never called again. Plain C++, so that it runs natively under
// ThreadSanitizer, where a data race fails it as surely as a wrong order.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/web/player/job_queue.h"

using zentrel::web::JobQueue;
using zentrel::web::SnapshotHub;
using zentrel::web::StateSnapshot;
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
            hub.WaitForFirst();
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
