// The playlist titles the watcher has read, shared with the server's
// threads: a page whose titles are all here is answered at once, without a
// turn on the watcher's thread. Plain C++, so that it runs under
// ThreadSanitizer.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/web/state/state.h"

namespace zentrel::web {

class TitleCache {
  public:
    // Forgets every title: the playlist is another one (another player, or
    // its count changed), of count entries.
    void Reset(int count);

    // The count of the playlist the titles belong to; -1 before Reset.
    int Count() const;

    // The title of index, when it has been read for this playlist.
    std::optional<std::string> Title(int index) const;
    void Store(int count, int index, std::string title);

    // The entries from offset, at most limit, when the cache is of a
    // playlist of count entries and holds every title among them.
    std::optional<std::vector<PlaylistEntry>> Page(int count, int offset, int limit) const;

  private:
    mutable std::mutex mutex_;
    int count_ = -1;
    std::vector<std::optional<std::string>> titles_;
};

}  // namespace zentrel::web
