#include "tools/web/player/snapshot_hub.h"

#include <utility>

namespace zentrel::web {

void SnapshotHub::SetListener(Listener listener)
{
    Listener replaced;
    {
        std::lock_guard<std::mutex> lock(listenerMutex_);
        replaced = std::exchange(listener_, std::move(listener));
    }
    // The old listener's captures go here, outside the lock.
}

std::shared_ptr<const StateSnapshot> SnapshotHub::Latest() const
{
    std::lock_guard<std::mutex> lock(latestMutex_);
    return latest_;
}

bool SnapshotHub::WaitForFirst(std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(latestMutex_);
    return published_.wait_for(lock, limit, [this] { return latest_ != nullptr; });
}

// The listener's lock is held from the swap to the call, so that
// listeners see snapshots in the order they became the latest.
void SnapshotHub::Publish(std::shared_ptr<const StateSnapshot> snapshot)
{
    std::lock_guard<std::mutex> telling(listenerMutex_);
    {
        std::lock_guard<std::mutex> lock(latestMutex_);
        latest_ = snapshot;
    }
    published_.notify_all();
    if (listener_) listener_(std::move(snapshot));
}

bool SnapshotHub::PublishIfFirst(std::shared_ptr<const StateSnapshot> snapshot)
{
    std::lock_guard<std::mutex> telling(listenerMutex_);
    {
        std::lock_guard<std::mutex> lock(latestMutex_);
        if (latest_ != nullptr) return false;
        latest_ = snapshot;
    }
    published_.notify_all();
    if (listener_) listener_(std::move(snapshot));
    return true;
}

}  // namespace zentrel::web
