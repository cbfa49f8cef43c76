// The current entry's picture as a file of this machine, for
// mpris:artUrl, when zentrel-web names no path for it (an older one): the
// picture it serves (GET /api/v1/art) is fetched into a private folder,
// once per entry, without the bus ever waiting for it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/io_context.hpp>

#include "player_state.h"
#include "web_client.h"

namespace zentrel::mpris {

class ArtCache {
  public:
    // folder: a folder only this user can enter; nullopt keeps no pictures.
    // onArrived is told of a picture that came after UrlFor asked for it,
    // while its entry is still the current one.
    ArtCache(boost::asio::io_context& io, const WebClient& web,
             std::optional<std::filesystem::path> folder,
             std::function<void(const std::string& url)> onArrived);
    ~ArtCache();
    ArtCache(const ArtCache&) = delete;
    ArtCache& operator=(const ArtCache&) = delete;

    // $XDG_RUNTIME_DIR/zentrel-mpris-NAME, else one in the temporary
    // folder named after the user too; made with the first picture, and
    // removed with the cache that made it. nullopt (with a line on stderr)
    // when it exists but is not a folder of this user's alone: another user
    // could then swap the pictures.
    static std::optional<std::filesystem::path> PrivateFolder(const std::string& name);

    // The picture of the state's entry as a file:// URL when it is here;
    // nullopt when the entry has none or while it is on its way. A new
    // entry starts its fetch.
    std::optional<std::string> UrlFor(const PlayerState& state);

  private:
    using EntryKey = std::tuple<int, int, TrackText, TrackText, double, bool>;
    void Fetch();
    // A fetch's outcome: kept, and told, while its entry is still the
    // current one; else the current entry's fetch starts.
    void Store(const WebClient::Outcome& outcome);
    void Forget();
    // Makes the folder if it is missing; false when it is not ours alone.
    bool HaveFolder();

    boost::asio::io_context& io_;
    const WebClient& web_;
    std::optional<std::filesystem::path> folder_;
    std::function<void(const std::string&)> onArrived_;
    std::optional<EntryKey> entry_;
    // The current entry has a picture that has not been fetched yet.
    bool wanted_ = false;
    // One fetch at a time: an entry that comes meanwhile waits for it, and
    // a picture that comes for an entry no longer current is dropped.
    std::optional<EntryKey> fetching_;
    std::optional<std::filesystem::path> file_;
    std::optional<std::string> url_;
    unsigned serial_ = 0;
    bool madeFolder_ = false;
    // What a pending fetch's handler checks: the cache may have gone.
    std::shared_ptr<ArtCache*> self_ = std::make_shared<ArtCache*>(this);
};

}  // namespace zentrel::mpris
