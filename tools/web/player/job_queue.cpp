/*
 * Hands work to one waiting thread from two queues, both guarded with the two flags by a single
 * mutex. A push moves its job in under the lock and wakes the waiter after releasing it. Wait
 * moves a job out and returns it, so the job runs unlocked and may push more.
 */
#include "tools/web/player/job_queue.h"

#include <utility>

namespace zentrel::web {

void JobQueue::PushCommand(Command command)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        commands_.push_back(std::move(command));
    }
    wake_.notify_one();
}

void JobQueue::PushRead(ReadStep step)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        reads_.push_back(std::move(step));
    }
    wake_.notify_one();
}

void JobQueue::Resume(ReadStep step)
{
    // Wakes nobody: the watcher's thread resumes a step and then calls Wait itself, which looks at
    // the queues before sleeping.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    reads_.push_front(std::move(step));
}

JobQueue::Next JobQueue::Wait(Clock::time_point pollAt)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Next next;
        if (stopped_) return next;
        // With commands A and B and read R queued, the turns go A, R, B.
        if (!commands_.empty() && !(readsTurn_ && !reads_.empty())) {
            readsTurn_ = true;
            next.due = Due::Command;
            next.command = std::move(commands_.front());
            commands_.pop_front();
            return next;
        }
        // A poll leaves readsTurn_ alone, so a read passed over here keeps its turn.
        if (Clock::now() >= pollAt) {
            next.due = Due::Poll;
            return next;
        }
        if (!reads_.empty()) {
            readsTurn_ = false;
            next.due = Due::ReadStep;
            next.step = std::move(reads_.front());
            reads_.pop_front();
            return next;
        }
        wake_.wait_until(lock, pollAt);
    }
}

bool JobQueue::CommandIsNext()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Must match the command test in Wait.
    return !stopped_ && !commands_.empty() && !(readsTurn_ && !reads_.empty());
}

void JobQueue::Stop()
{
    // The jobs are destroyed outside the lock: their captures may be
    // anything, even something whose destructor pushes again.
    std::deque<Command> commands;
    std::deque<ReadStep> reads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        commands.swap(commands_);
        reads.swap(reads_);
    }
    wake_.notify_all();
}

}  // namespace zentrel::web
