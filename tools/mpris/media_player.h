// The MPRIS object (/org/mpris/MediaPlayer2) of one player: its two
// interfaces, answered from the latest state of the event stream, with
// commands going to zentrel-web. It holds the bus name while the player
// runs.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IObject.h>

#include "art_cache.h"
#include "bus_event_loop.h"
#include "wine_drives.h"
#include "player_state.h"
#include "web_client.h"

namespace zentrel::mpris {

class MediaPlayer {
  public:
    // busName: the whole name, e.g. org.mpris.MediaPlayer2.zentrel.
    MediaPlayer(boost::asio::io_context& io, sdbus::IConnection& connection, BusEventLoop& loop,
                const WebClient& web, std::string busName, WineDrives drives,
                std::optional<std::filesystem::path> artFolder);
    ~MediaPlayer();

    // A state from zentrel-web: takes or releases the name, and tells the
    // bus what changed.
    void Update(const PlayerState& state);

    // zentrel-web cannot be reached. Unless a state comes again within a
    // short while (zentrel-web restarting, or closing a stream), the name
    // leaves the bus: nothing can be controlled meanwhile.
    void Lost(const std::string& reason);

  private:
    void RegisterRootInterface();
    void RegisterPlayerInterface();
    void OwnName(bool own);
    std::optional<std::string> ArtUrl(const PlayerState& state);

    // Sends a command; throws sdbus::Error when it did not reach the player.
    void Command(const char* method, const std::string& apiPath,
                 const std::optional<nlohmann::json>& body = std::nullopt) const;
    // The state as zentrel-web has it now; the latest event's when it
    // cannot be asked.
    PlayerState FreshState() const;

    void Seek(std::int64_t offsetMicroseconds);
    void SetPosition(const sdbus::ObjectPath& trackId, std::int64_t positionMicroseconds);

    sdbus::IConnection& connection_;
    BusEventLoop& loop_;
    const WebClient& web_;
    const std::string busName_;
    const WineDrives drives_;
    ArtCache art_;
    std::unique_ptr<sdbus::IObject> object_;
    PlayerState state_;
    std::chrono::steady_clock::time_point stateTime_;
    bool nameOwned_ = false;
    bool nameRefused_ = false;  // owning the name failed while this player runs
    boost::asio::steady_timer lostTimer_;
};

}  // namespace zentrel::mpris
