// Errors in zentrel-mpris: thrown where they happen (Unreachable, EventTooLong, sdbus::Error,
// json::exception), caught where they can be told: to a D-Bus caller as sdbus::Error, else stderr.
// The MPRIS object (/org/mpris/MediaPlayer2) of one player: its two
// interfaces, answered from the latest state of the event stream, with
// commands going to zentrel-web. It holds the bus name while the player
// runs.
#pragma once

#include <chrono>
#include <functional>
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
    // desktopEntry: the .desktop file's name without ".desktop". onNameTaken
    // is told when another program holds the name.
    MediaPlayer(boost::asio::io_context& io, sdbus::IConnection& connection, BusEventLoop& loop,
                const WebClient& web, std::string busName, std::string desktopEntry,
                WineDrives drives, std::optional<std::filesystem::path> artFolder,
                std::function<void(const std::string& reason)> onNameTaken);
    ~MediaPlayer();

    // A state from zentrel-web: takes or releases the name, and tells the
    // bus what changed. A state no newer than the one held (by its
    // revision) changes nothing: it was on its way while a newer one came.
    void Update(const PlayerState& state);

    // An event stream opened: the state it starts with is taken whatever
    // its revision, since a zentrel-web that restarted counts from 0 again.
    void NewStream();

    // zentrel-web cannot be reached. Unless a state comes again within a
    // short while (zentrel-web restarting, or closing a stream), the name
    // leaves the bus: nothing can be controlled meanwhile.
    void Lost(const std::string& reason);

    // Asks zentrel-web for the state whenever the event stream has been
    // silent for a while, so that a frozen zentrel-web, which keeps the
    // stream open but sends nothing, is noticed within seconds.
    // onAnswered is told of each state read that succeeds: zentrel-web is
    // there (again).
    void StartRefreshing(std::function<void()> onAnswered);

  private:
    // A command's outcome: nullopt when the player took it.
    using Done = std::function<void(const std::optional<sdbus::Error>&)>;
    void RegisterRootInterface();
    void RegisterPlayerInterface();
    void OwnName(bool own);
    std::optional<std::string> ArtUrl(const PlayerState& state);
    // The picture of the current entry came after its state.
    void PictureArrived(const std::string& url);

    // Sends a command without waiting for it; done learns whether it
    // reached the player, within kCommandLimit.
    void Command(const char* method, const std::string& apiPath,
                 const std::optional<nlohmann::json>& body, Done done);
    // The answer to a D-Bus method call when its command completes.
    Done Answer(sdbus::Result<>&& result);
    // For property setters, which D-Bus answers at once: a failure is only
    // told on stderr.
    Done Report();
    // A seek of ours: Seeked once it is done, with the position it set.
    void SeekTo(const char* method, double seconds, sdbus::Result<>&& result);
    void Refresh();
    void ScheduleRefresh();
    double Now() const;

    void Seek(std::int64_t offsetMicroseconds, sdbus::Result<>&& result);
    void SetPosition(const sdbus::ObjectPath& trackId, std::int64_t positionMicroseconds,
                     sdbus::Result<>&& result);

    boost::asio::io_context& io_;
    sdbus::IConnection& connection_;
    BusEventLoop& loop_;
    const WebClient& web_;
    const std::string busName_;
    const std::string desktopEntry_;
    const WineDrives drives_;
    std::function<void(const std::string&)> onNameTaken_;
    ArtCache art_;
    std::unique_ptr<sdbus::IObject> object_;
    PlayerState state_;
    PositionTracker position_;
    std::chrono::steady_clock::time_point stateTime_;
    bool nameOwned_ = false;
    bool anyRevision_ = true;
    boost::asio::steady_timer lostTimer_;
    bool lostPending_ = false;
    boost::asio::steady_timer refreshTimer_;
    bool refreshPending_ = false;
    std::function<void()> onRefreshed_;
    int seeksPending_ = 0;  // our own seeks on their way: they tell Seeked themselves
};

}  // namespace zentrel::mpris
