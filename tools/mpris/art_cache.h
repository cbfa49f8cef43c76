// The current entry's picture as a file of this machine, for
// mpris:artUrl, when zentrel-web names no path for it (an older one): the
// picture it serves (GET /api/v1/art) is fetched into a private folder,
// once per entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "player_state.h"
#include "web_client.h"

namespace zentrel::mpris {

class ArtCache {
  public:
    // folder: a folder only this user can enter; nullopt keeps no pictures.
    ArtCache(const WebClient& web, std::optional<std::filesystem::path> folder);
    ~ArtCache();
    ArtCache(const ArtCache&) = delete;
    ArtCache& operator=(const ArtCache&) = delete;

    // $XDG_RUNTIME_DIR/zentrel-mpris-NAME, else one in the temporary
    // folder named after the user too; made with the first picture, and
    // removed with the cache that made it. nullopt (with a line on stderr)
    // when it exists but is not a folder of this user's alone: another user
    // could then swap the pictures.
    static std::optional<std::filesystem::path> PrivateFolder(const std::string& name);

    // The picture of the state's entry as a file:// URL; nullopt when it
    // has none. Fetches only when the entry differs from the last call's.
    std::optional<std::string> UrlFor(const PlayerState& state);

  private:
    using EntryKey = std::tuple<int, int, TrackText, TrackText, double, bool>;
    void Forget();
    // Makes the folder if it is missing; false when it is not ours alone.
    bool HaveFolder();

    const WebClient& web_;
    std::optional<std::filesystem::path> folder_;
    std::optional<EntryKey> entry_;
    std::optional<std::filesystem::path> file_;
    std::optional<std::string> url_;
    unsigned serial_ = 0;
    bool madeFolder_ = false;
};

}  // namespace zentrel::mpris
