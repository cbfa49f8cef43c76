/*
 * Keeps one slot per playlist entry, empty until its title is stored, with the slots and their
 * count under one mutex. The count stands for the playlist: Store and Page refuse a caller whose
 * count differs.
 */
#include "tools/web/player/title_cache.h"

#include <algorithm>

namespace zentrel::web {

void TitleCache::Reset(int count)
{
    // Allocated before locking; a negative count, as after a disconnect, gives no slots.
    std::vector<std::optional<std::string>> unread(static_cast<size_t>(std::max(count, 0)));
    std::lock_guard<std::mutex> lock(mutex_);
    count_ = count;
    titles_.swap(unread);
    // The old titles are freed outside the lock, with unread.
}

int TitleCache::Count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

std::optional<std::string> TitleCache::Title(int index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= static_cast<int>(titles_.size())) return std::nullopt;
    return titles_[static_cast<size_t>(index)];
}

void TitleCache::Store(int count, int index, std::string title)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (count != count_ || index < 0 || index >= static_cast<int>(titles_.size())) return;
    titles_[static_cast<size_t>(index)] = std::move(title);
}

std::optional<std::vector<PlaylistEntry>> TitleCache::Page(int count, int offset, int limit) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (count != count_ || offset < 0 || limit < 0) return std::nullopt;
    // Summed as long long, since offset plus a huge limit could overflow int. Count 100, offset
    // 90, limit 20 ends at 100; an offset past the end gives an empty page, not nullopt.
    int end = static_cast<int>(std::min<long long>(count_, 0LL + offset + limit));
    std::vector<PlaylistEntry> entries;
    for (int index = offset; index < end; ++index) {
        const std::optional<std::string>& title = titles_[static_cast<size_t>(index)];
        if (!title) return std::nullopt;
        entries.push_back(PlaylistEntry{index, *title});
    }
    return entries;
}

}  // namespace zentrel::web
